// Another application holding the clipboard: offers the formats given as "type=value" arguments
// ("type=@path" for a file's bytes), says "ready" once it owns the clipboard, "served <type>" each
// time it hands a format to a reader, and stays until it is ended.
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <cstdio>

namespace {

class TellingMimeData final : public QMimeData {
  protected:
    QVariant retrieveData(const QString& type, QMetaType metaType) const override {
        std::printf("served %s\n", type.toUtf8().constData());
        std::fflush(stdout);
        return QMimeData::retrieveData(type, metaType);
    }
};

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    auto* mime = new TellingMimeData;
    for (const QString& argument : QCoreApplication::arguments().mid(1)) {
        const qsizetype split = argument.indexOf('=');
        const QString value = argument.mid(split + 1);
        if (value.startsWith('@')) {
            QFile file(value.mid(1));
            if (!file.open(QIODevice::ReadOnly)) {
                return 1;
            }
            mime->setData(argument.left(split), file.readAll());
        } else {
            mime->setData(argument.left(split), value.toUtf8());
        }
    }
    QGuiApplication::clipboard()->setMimeData(mime);
    std::puts("ready");
    std::fflush(stdout);
    return QGuiApplication::exec();
}
