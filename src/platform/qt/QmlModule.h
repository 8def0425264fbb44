#pragma once

#include <QQmlEngine>
#include <QString>
#include <QUrl>

namespace talvo {

// Where the windows' QML module "Talvo" lives in the resources, and the engines that load it.
inline constexpr const char* kQmlImportPath = "qrc:/qt/qml";

// One of the module's files, as a window's source.
inline QUrl qmlSource(const char* file) {
    return QUrl(QString("qrc:/qt/qml/Talvo/%1").arg(file));
}

// Lets `engine` find the module: Qt 6.4 does not look in the resources' default folder itself.
inline void findTalvoModule(QQmlEngine& engine) {
    engine.addImportPath(kQmlImportPath);
}

}  // namespace talvo
