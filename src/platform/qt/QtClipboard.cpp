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
constexpr std::array<std::string_view, 7> kProtocolTargets = {
    "TARGETS", "MULTIPLE",         "TIMESTAMP",      "SAVE_TARGETS",
    "DELETE",  "INSERT_SELECTION", "INSERT_PROPERTY"};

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

// A paste's text, which notes each read another application makes of it. Qt reads the data
// when a client asks for it: the target has it once the request has been answered, which is
// why the handler runs later on the event loop.
class TransientMimeData final : public QMimeData {
  public:
    explicit TransientMimeData(std::shared_ptr<QtClipboard::Watch> watch)
        : watch_(std::move(watch)) {}

  protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
        QVariant data = QMimeData::retrieveData(mimeType, type);
        // A manager reading the hint is deciding to skip the entry, not taking the text.
        if (!watch_->ownRead && mimeType != QtClipboard::kPasswordManagerHint) {
            QMetaObject::invokeMethod(
                QGuiApplication::instance(),
                [watch = watch_] {
                    if (watch->onFetched) {
                        watch->onFetched();
                    }
                },
                Qt::QueuedConnection);
        }
        return data;
    }

  private:
    std::shared_ptr<QtClipboard::Watch> watch_;
};

}  // namespace

QtClipboard::QtClipboard(OffThreadReader reader)
    : reader_(std::move(reader)), receiver_(std::make_unique<QObject>()) {
    changes_ = QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, receiver_.get(),
                                [this](QClipboard::Mode mode) {
                                    if (mode != QClipboard::Clipboard) {
                                        return;
                                    }
                                    ++changeCount_;
                                    readAhead_.reset();
                                });
}

QtClipboard::~QtClipboard() {
    QObject::disconnect(changes_);
    watch_->onFetched = nullptr;
    // At most the reader's time limit; its result, posted meanwhile, goes with the receiver.
    if (readingThread_.joinable()) {
        readingThread_.join();
    }
}

void QtClipboard::setTransientString(const std::string& text, bool alsoSelection) {
    readAhead_.reset();
    written_.clear();
    const QString qtText = QString::fromStdString(text);
    auto transient = [&] {
        auto* mime = new TransientMimeData(watch_);
        mime->setText(qtText);
        mime->setData(kPasswordManagerHint, "secret");
        return mime;
    };
    QClipboard* clipboard = QGuiApplication::clipboard();
    QMimeData* mime = transient();
    clipboard->setMimeData(mime, QClipboard::Clipboard);
    transient_ = mime;
    if (alsoSelection && clipboard->supportsSelection()) {
        // Left to the dictation afterwards, as a selection of it would be. The target's read
        // of it is the read that counts.
        clipboard->setMimeData(transient(), QClipboard::Selection);
    }
}

void QtClipboard::setFetchHandler(std::function<void()> handler) {
    watch_->onFetched = std::move(handler);
}

bool QtClipboard::holdsTransient() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    return transient_ != nullptr && clipboard->ownsClipboard() &&
           static_cast<const void*>(clipboard->mimeData(QClipboard::Clipboard)) == transient_;
}

const QtClipboard::ReadAhead* QtClipboard::ahead() {
    if (readAhead_ && std::chrono::steady_clock::now() - readAhead_->at > kReadAheadLifetime) {
        readAhead_.reset();
    }
    return readAhead_ ? &*readAhead_ : nullptr;
}

void QtClipboard::readAhead() {
    // This process's own items are at hand; another client's are read where no one waits.
    if (!reader_ || QGuiApplication::clipboard()->ownsClipboard()) {
        readHere();
    } else if (!reading_) {
        startReading();
    }
}

bool QtClipboard::snapshotReady() {
    if (reading_) {
        return false;
    }
    if (!reader_ || QGuiApplication::clipboard()->ownsClipboard() || ahead() != nullptr) {
        return true;
    }
    startReading();
    return false;
}

void QtClipboard::whenSnapshotReady(std::function<void()> then) {
    if (reading_) {
        readWaiters_.push_back(std::move(then));
    } else {
        then();
    }
}

void QtClipboard::startReading() {
    reading_ = true;
    readingSince_ = changeCount_;
    readAhead_.reset();
    if (readingThread_.joinable()) {
        readingThread_.join();  // finished: its result has been handled
    }
    readingThread_ = std::thread([this, receiver = receiver_.get()] {
        std::optional<Formats> formats = reader_();
        QMetaObject::invokeMethod(
            receiver,
            [this, formats = std::move(formats)]() mutable { finishReading(std::move(formats)); },
            Qt::QueuedConnection);
    });
}

void QtClipboard::finishReading(std::optional<Formats> formats) {
    reading_ = false;
    readingThread_.join();
    // Kept only if the clipboard did not change hands while being read.
    if (changeCount_ == readingSince_) {
        readAhead_ = ReadAhead{std::move(formats), std::chrono::steady_clock::now()};
    }
    for (auto& then : std::exchange(readWaiters_, {})) {
        then();
    }
}

void QtClipboard::readHere() {
    const OwnRead own(*watch_);
    readAhead_.reset();
    const unsigned long changesBefore = changeCount_;
    const QMimeData* mime = current();
    if (mime == nullptr) {
        return;
    }
    Formats read;
    for (const QString& format : formatsOf(*mime)) {
        std::optional<std::string> bytes;
        // Asked again: a format listed may still be refused.
        if (mime->hasFormat(format)) {
            const QByteArray data = mime->data(format);
            bytes.emplace(data.constData(), static_cast<std::size_t>(data.size()));
        }
        read.emplace_back(format.toStdString(), std::move(bytes));
    }
    // Reading lets Qt handle events, among them the clipboard changing hands meanwhile.
    if (changeCount_ == changesBefore) {
        readAhead_ = ReadAhead{std::move(read), std::chrono::steady_clock::now()};
    }
}

std::optional<std::size_t> QtClipboard::itemCount() {
    if (const ReadAhead* read = ahead()) {
        if (!read->formats) {
            return std::nullopt;
        }
        return read->formats->empty() ? 0 : 1;
    }
    const QMimeData* mime = current();
    if (mime == nullptr) {
        return std::nullopt;
    }
    return formatsOf(*mime).isEmpty() ? 0 : 1;
}

std::vector<std::string> QtClipboard::types(std::size_t item) {
    std::vector<std::string> types;
    if (const ReadAhead* read = ahead()) {
        if (item == 0 && read->formats) {
            for (const auto& [type, bytes] : *read->formats) {
                types.push_back(type);
            }
        }
        return types;
    }
    const QMimeData* mime = current();
    if (item != 0 || mime == nullptr) {
        return {};
    }
    for (const QString& format : formatsOf(*mime)) {
        types.push_back(format.toStdString());
    }
    return types;
}

std::optional<std::string> QtClipboard::data(std::size_t item, const std::string& type) {
    const OwnRead own(*watch_);
    if (const ReadAhead* read = ahead()) {
        if (item != 0 || !read->formats) {
            return std::nullopt;
        }
        const auto found = std::find_if(read->formats->begin(), read->formats->end(),
                                        [&type](const auto& entry) { return entry.first == type; });
        if (found == read->formats->end()) {
            return std::nullopt;
        }
        return found->second;
    }
    const QMimeData* mime = current();
    const QString format = QString::fromStdString(type);
    if (item != 0 || mime == nullptr || !mime->hasFormat(format)) {
        return std::nullopt;
    }
    const QByteArray bytes = mime->data(format);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void QtClipboard::clear() {
    transient_ = nullptr;
    readAhead_.reset();
    written_.clear();
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
}

void QtClipboard::setString(const std::string& text) {
    transient_ = nullptr;
    readAhead_.reset();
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
    transient_ = nullptr;
    readAhead_.reset();
    auto* mime = new QMimeData;
    for (const auto& [type, bytes] : written_) {
        mime->setData(QString::fromStdString(type),
                      QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    }
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
}

}  // namespace talvo
