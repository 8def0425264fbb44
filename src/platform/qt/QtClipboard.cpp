#include "platform/qt/QtClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <algorithm>
#include <array>
#include <string_view>

namespace talvo {

namespace {

// Targets of the selection protocol itself, which any owner answers; restoring them as data
// would offer a second owner's bookkeeping as if it were content.
constexpr std::array<std::string_view, 6> kProtocolTargets = {
    "TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION"};

bool isProtocolTarget(const QString& format) {
    const std::string name = format.toStdString();
    return std::find(kProtocolTargets.begin(), kProtocolTargets.end(), name) !=
           kProtocolTargets.end();
}

const QMimeData* current() {
    return QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
}

QStringList formatsOf(const QMimeData& mime) {
    QStringList formats = mime.formats();
    formats.removeIf(isProtocolTarget);
    return formats;
}

}  // namespace

std::optional<std::size_t> QtClipboard::itemCount() {
    const QMimeData* mime = current();
    if (mime == nullptr) {
        return std::nullopt;
    }
    return formatsOf(*mime).isEmpty() ? 0 : 1;
}

std::vector<std::string> QtClipboard::types(std::size_t item) {
    const QMimeData* mime = current();
    if (item != 0 || mime == nullptr) {
        return {};
    }
    std::vector<std::string> types;
    for (const QString& format : formatsOf(*mime)) {
        types.push_back(format.toStdString());
    }
    return types;
}

std::optional<std::string> QtClipboard::data(std::size_t item, const std::string& type) {
    const QMimeData* mime = current();
    const QString format = QString::fromStdString(type);
    if (item != 0 || mime == nullptr || !mime->hasFormat(format)) {
        return std::nullopt;
    }
    const QByteArray bytes = mime->data(format);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void QtClipboard::clear() {
    written_.clear();
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
}

void QtClipboard::setString(const std::string& text) {
    written_.clear();
    auto* mime = new QMimeData;
    mime->setText(QString::fromStdString(text));
    // The clipboard takes ownership.
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
}

void QtClipboard::writeItem(const ClipboardItem& item) {
    for (const auto& [type, bytes] : item) {
        const bool known =
            std::any_of(written_.begin(), written_.end(),
                        [&type = type](const auto& entry) { return entry.first == type; });
        if (!known) {
            written_.emplace_back(type, bytes);
        }
    }
    publish();
}

void QtClipboard::publish() {
    auto* mime = new QMimeData;
    for (const auto& [type, bytes] : written_) {
        mime->setData(QString::fromStdString(type),
                      QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    }
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
}

}  // namespace talvo
