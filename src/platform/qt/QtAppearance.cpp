/*
 * Keeps the application's palette and the accent colours in step with the user's choice and the
 * desktop's colour scheme. The choice is applied at once on construction; the desktop's value
 * arrives later over D-Bus, as the answer to one read and then as change signals. Each of these
 * updates its own member and goes through the same step, which picks the scheme, sets the palette
 * if it differs and tells listeners.
 */
#include "platform/qt/QtAppearance.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>
#include <QtDBus/QDBusVariant>
#include <QtGui/QGuiApplication>

#include "runtime/Log.h"

namespace talvo {
namespace {

constexpr Logger kLog("Appearance");

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearanceGroup = "org.freedesktop.appearance";
constexpr const char* kColorSchemeKey = "color-scheme";

// Expects a colour string QColor can parse, such as "#202020"; other text gives an invalid colour.
QColor color(std::string_view hex) {
    return QColor(QString::fromLatin1(hex.data(), static_cast<qsizetype>(hex.size())));
}

QPalette darkPalette() {
    const SchemeColors& c = darkSchemeColors();
    QPalette palette;
    palette.setColor(QPalette::Window, color(c.window));
    palette.setColor(QPalette::WindowText, color(c.windowText));
    palette.setColor(QPalette::Base, color(c.base));
    palette.setColor(QPalette::AlternateBase, color(c.alternateBase));
    palette.setColor(QPalette::Text, color(c.text));
    palette.setColor(QPalette::Button, color(c.button));
    palette.setColor(QPalette::ButtonText, color(c.buttonText));
    palette.setColor(QPalette::Light, color(c.light));
    // The scheme has fewer colours than the palette has roles, so some serve twice: Midlight
    // shares Light's, and Shadow shares Dark's.
    palette.setColor(QPalette::Midlight, color(c.light));
    palette.setColor(QPalette::Mid, color(c.mid));
    palette.setColor(QPalette::Dark, color(c.dark));
    palette.setColor(QPalette::Shadow, color(c.dark));
    palette.setColor(QPalette::PlaceholderText, color(c.placeholderText));
    palette.setColor(QPalette::Highlight, color(c.highlight));
    palette.setColor(QPalette::HighlightedText, color(c.highlightedText));
    palette.setColor(QPalette::Link, color(c.link));
    palette.setColor(QPalette::ToolTipBase, color(c.base));
    palette.setColor(QPalette::ToolTipText, color(c.text));
    // Disabled controls: dimmed text, so they read as unavailable.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        // Has to follow the calls above, which set a role for all groups and would overwrite the
        // disabled one. A factor of 130 divides the brightness by 1.3, so 130 becomes 100.
        palette.setColor(QPalette::Disabled, role, color(c.placeholderText).darker(130));
    }
    return palette;
}

// The portal answers Read with the value wrapped in a variant, some versions in two.
std::optional<std::uint32_t> colorSchemeFrom(QVariant value) {
    // Unwraps as many layers as there are: a 1 inside two variants takes two passes, a bare 1
    // none.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    // A value that is no number gives nullopt, the same as no wish from the desktop, and not 0.
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    return ok ? std::optional<std::uint32_t>(scheme) : std::nullopt;
}

}  // namespace

// The light palette is copied before `apply` can replace it with the dark one; afterwards the
// application's palette may no longer be the toolkit's.
QtAppearance::QtAppearance(Appearance chosen)
    : chosen_(chosen), lightPalette_(QGuiApplication::palette()) {
    apply();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    // Subscribes before reading, so a change between the two is not missed. The slot is named by a
    // string, so renaming it would not fail to compile. If this fails, the value is still read
    // once.
    if (!bus.connect(kPortalService, kPortalPath, kPortalSettings, "SettingChanged", this,
                     SLOT(portalSettingChanged(QDBusMessage)))) {
        kLog.error("cannot follow the desktop's colour scheme: %{public}s",
                   bus.lastError().message().toStdString());
    }
    // Asked without waiting: the windows start light and turn dark when the answer says so.
    QDBusMessage read =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalSettings, "Read");
    read << QString::fromLatin1(kAppearanceGroup) << QString::fromLatin1(kColorSchemeKey);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QVariant> reply = *w;
        // Without an answer `desktop_` stays unset, and the scheme applied at the start remains.
        if (reply.isError()) {
            kLog.debug("no desktop colour scheme: %{public}s",
                       reply.error().message().toStdString());
            return;
        }
        desktop_ = colorSchemeFrom(reply.value());
        apply();
    });
}

void QtAppearance::choose(Appearance chosen) {
    chosen_ = chosen;
    apply();
}

// Setting the same palette again would be no change, so it goes through the light one to cause
// one. `scheme_` stays as it is and `changed` is not emitted.
void QtAppearance::refresh() {
    if (scheme_ == ColorScheme::dark) {
        QGuiApplication::setPalette(lightPalette_);
        QGuiApplication::setPalette(darkPalette());
    }
}

QColor QtAppearance::success() const {
    return color(accentsFor(scheme_).success);
}

QColor QtAppearance::failure() const {
    return color(accentsFor(scheme_).failure);
}

QColor QtAppearance::warning() const {
    return color(accentsFor(scheme_).warning);
}

QColor QtAppearance::tint(PanelIcon::Tint tint) const {
    switch (tint) {
        case PanelIcon::Tint::green:
            return success();
        case PanelIcon::Tint::orange:
            return warning();
        case PanelIcon::Tint::secondary:
            // Leaves the switch for the palette's muted placeholder colour, which follows the
            // scheme as well.
            break;
    }
    return palette().color(QPalette::PlaceholderText);
}

QPalette QtAppearance::palette() const {
    return scheme_ == ColorScheme::dark ? darkPalette() : lightPalette_;
}

void QtAppearance::portalSettingChanged(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    // The signal reports any portal setting as group, key and value. The count is tested first, so
    // the indexing stays in range.
    if (arguments.size() != 3 || arguments[0].toString() != QLatin1String(kAppearanceGroup) ||
        arguments[1].toString() != QLatin1String(kColorSchemeKey)) {
        return;
    }
    desktop_ = colorSchemeFrom(arguments[2]);
    apply();
}

void QtAppearance::apply() {
    // Must come first: `palette()` and the accents read `scheme_`.
    scheme_ = colorSchemeFor(chosen_, desktop_);
    const QPalette wanted = palette();
    if (QGuiApplication::palette() != wanted) {
        QGuiApplication::setPalette(wanted);
        kLog.info("windows %{public}s (%{public}s)",
                  scheme_ == ColorScheme::dark ? "dark" : "light",
                  std::string(appearanceName(chosen_)));
    }
    // Emitted even when the palette was already right, so listeners must cope with a signal that
    // changes nothing.
    Q_EMIT changed();
}

}  // namespace talvo
