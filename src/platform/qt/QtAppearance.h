#pragma once

#include <QtQml/qqmlregistration.h>

#include <QtCore/QObject>
#include <QtDBus/QDBusMessage>
#include <QtGui/QColor>
#include <QtGui/QPalette>
#include <cstdint>
#include <optional>

#include "platform/qt/QmlModule.h"
#include "ui/Appearance.h"
#include "ui/MenuPanelModel.h"

namespace talvo {

// Applies the scheme the core picks to every window: the application's palette, and the two
// accents as "theme" in QML. The desktop's wish comes from the freedesktop settings portal on the
// session bus, read at start and followed as it changes; without a portal there is no wish.
// Main thread only.
class QtAppearance : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Theme)
    QML_SINGLETON
    Q_PROPERTY(QColor success READ success NOTIFY changed)
    Q_PROPERTY(QColor failure READ failure NOTIFY changed)
    Q_PROPERTY(QColor warning READ warning NOTIFY changed)
    Q_PROPERTY(bool dark READ dark NOTIFY changed)

  public:
    // The instance the application gave the engine (see `serve`).
    static QtAppearance* create(QQmlEngine* engine, QJSEngine*) {
        return served<QtAppearance>(engine);
    }

    explicit QtAppearance(Appearance chosen);

    void choose(Appearance chosen);
    // Applies the palette again, for a window just made: Qt Quick's controls take their colours
    // from the style, which reads the palette when it loads and then only follows its changes.
    void refresh();
    Appearance chosen() const { return chosen_; }

    QColor success() const;
    QColor failure() const;
    QColor warning() const;
    // A status mark's colour.
    QColor tint(PanelIcon::Tint tint) const;
    // The windows' palette in the scheme of the moment.
    QPalette palette() const;
    bool dark() const { return scheme_ == ColorScheme::dark; }

  Q_SIGNALS:
    void changed();

  public Q_SLOTS:
    // The portal's SettingChanged signal, as the bus delivers it.
    void portalSettingChanged(const QDBusMessage& message);

  private:
    void apply();

    Appearance chosen_;
    std::optional<std::uint32_t> desktop_;
    ColorScheme scheme_ = ColorScheme::light;
    // The toolkit's own palette, which the light scheme keeps.
    QPalette lightPalette_;
};

}  // namespace talvo
