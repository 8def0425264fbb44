// The application a person dictates into: a window titled "target-editor" (or the fourth
// argument) holding one text area. Whatever the area holds is written to the file named by the
// first argument at every change (replaced whole, so a reader never sees half of it), and every
// Escape or Control+Alt shortcut the area receives adds a line ("Escape", "Ctrl+Alt+Shift+K") to
// the file named by the second. Each change is also told on the standard output with its time of
// day, to the millisecond, as the application's log has it, and so is the window's gaining and
// losing the keyboard focus ("active", "inactive"), which compositors without an IPC tell no one
// else. With a third argument, a paste reads the clipboard that many milliseconds after its
// keystroke, as a slow application does.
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
    Q_INVOKABLE void escape() const { key("Escape"); }
    Q_INVOKABLE void activated(bool active) const {
        std::printf("%s\n", active ? "active" : "inactive");
        std::fflush(stdout);
    }
    Q_INVOKABLE void key(const QString& name) const {
        QFile file(keys_);
        if (file.open(QIODevice::Append)) {
            file.write(name.toUtf8() + "\n");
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
    title: windowTitle
    width: 480
    height: 240
    visible: true
    onActiveChanged: sink.activated(active)
    TextArea {
        id: area
        anchors.fill: parent
        focus: true
        wrapMode: TextEdit.Wrap
        onTextChanged: sink.write(text)
        Keys.onEscapePressed: sink.escape()
        Keys.onPressed: (event) => {
            if (pasteDelay > 0 && event.matches(StandardKey.Paste)) {
                event.accepted = true
                slowPaste.start()
                return
            }
            event.accepted = false
            const chord = Qt.ControlModifier | Qt.AltModifier
            if ((event.modifiers & chord) === chord && event.key >= Qt.Key_A
                    && event.key <= Qt.Key_Z) {
                sink.key("Ctrl+Alt+" + ((event.modifiers & Qt.ShiftModifier) ? "Shift+" : "")
                         + String.fromCharCode(event.key))
            }
        }
        Timer {
            id: slowPaste
            interval: pasteDelay
            onTriggered: area.paste()
        }
    }
}
)";

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 3 || arguments.size() > 5) {
        qCritical("usage: talvo_text_target <text file> <keys file> [<paste delay ms> [<title>]]");
        return 2;
    }
    Sink sink(arguments[1], arguments[2]);
    sink.write({});
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty("sink", &sink);
    engine.rootContext()->setContextProperty("pasteDelay",
                                             arguments.size() > 3 ? arguments[3].toInt() : 0);
    engine.rootContext()->setContextProperty(
        "windowTitle", arguments.size() > 4 ? arguments[4] : QString("target-editor"));
    engine.loadData(kWindow);
    if (engine.rootObjects().isEmpty()) {
        return 1;
    }
    return QGuiApplication::exec();
}

#include "TextTarget.moc"
