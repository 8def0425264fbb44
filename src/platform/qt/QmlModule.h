#pragma once

#include <QJSEngine>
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

// The windows' models are singletons of the module, one instance per engine, which the
// application makes and hands to the engine before any QML asks for it. The engine only borrows
// it: the application destroys it after the windows.
template <typename Model>
void serve(QQmlEngine& engine, Model& model) {
    QJSEngine::setObjectOwnership(&model, QJSEngine::CppOwnership);
    engine.setProperty(Model::staticMetaObject.className(), QVariant::fromValue(&model));
}

// For a model's `create`: the instance `engine` was given.
template <typename Model>
Model* served(QQmlEngine* engine) {
    return engine->property(Model::staticMetaObject.className()).template value<Model*>();
}

}  // namespace talvo
