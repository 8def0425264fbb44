// Another application holding the clipboard: offers the formats given as "type=value" arguments,
// says "ready" once it owns the clipboard, and stays until it is ended.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    auto* mime = new QMimeData;
    for (const QString& argument : QCoreApplication::arguments().mid(1)) {
        const qsizetype split = argument.indexOf('=');
        mime->setData(argument.left(split), argument.mid(split + 1).toUtf8());
    }
    QGuiApplication::clipboard()->setMimeData(mime);
    std::puts("ready");
    std::fflush(stdout);
    return QGuiApplication::exec();
}
