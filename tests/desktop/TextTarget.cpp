// The application a person dictates into: a window titled "target-editor" holding one text area.
// Whatever the area holds is written to the file named by the first argument at every change
// (replaced whole, so a reader never sees half of it), and every Escape the area receives adds a
// line to the file named by the second. Each change is also told on the standard output with its
// time of day, to the millisecond, as the application's log has it.
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QSaveFile>
#include <QTime>
#include <cstdio>

namespace {

class Sink : public QObject {
    Q_OBJECT

  public:
    Sink(QString text, QString keys) : text_(std::move(text)), keys_(std::move(keys)) {}

    Q_INVOKABLE void write(const QString& text) const {
        const QByteArray now = QTime::currentTime().toString("HH:mm:ss.zzz").toUtf8();
        std::printf("text changed at %s\n", now.constData());
        std::fflush(stdout);
        QSaveFile file(text_);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(text.toUtf8());
            file.commit();
        }
    }
    Q_INVOKABLE void escape() const {
        QFile file(keys_);
        if (file.open(QIODevice::Append)) {
            file.write("Escape\n");
        }
    }

  private:
    QString text_;
    QString keys_;
};

constexpr const char* kWindow = R"(
import QtQuick
import QtQuick.Controls
ApplicationWindow {
    title: "target-editor"
    width: 480
    height: 240
    visible: true
    TextArea {
        anchors.fill: parent
        focus: true
        wrapMode: TextEdit.Wrap
        onTextChanged: sink.write(text)
        Keys.onEscapePressed: sink.escape()
    }
}
)";

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        qCritical("usage: talvo_text_target <text file> <keys file>");
        return 2;
    }
    Sink sink(arguments[1], arguments[2]);
    sink.write({});
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty("sink", &sink);
    engine.loadData(kWindow);
    if (engine.rootObjects().isEmpty()) {
        return 1;
    }
    return QGuiApplication::exec();
}

#include "TextTarget.moc"
