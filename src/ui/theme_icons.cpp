/*
 * Turns the emoji prefix of a label into a picture, either scaled from a file in the icon folder
 * or drawn with the emoji font. A label is split at its first blank, the prefix can be looked up
 * for a file name, and that name loaded; drawing needs only the emoji itself. Finished images are
 * cached by name or emoji together with the size, while failures give a null image and are tried
 * again on the next call. The caches have no lock, so calls belong on one thread.
 */
#include <QChar>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <algorithm>
#include <map>
#include <utility>

#include "platform/ui_fonts.h"
#include "ui/theme.h"

namespace orvane {
namespace {

using ImageCache = std::map<std::pair<std::string, int>, QImage>;

// Both caches live for the run: rebuilding the window must not read or draw an icon twice.
ImageCache& fluent_cache() {
    static ImageCache cache;
    return cache;
}

ImageCache& emoji_cache() {
    static ImageCache cache;
    return cache;
}

std::string& icon_dir() {
    static std::string folder;
    return folder;
}

bool has_letter_or_digit(const std::string& text) {
    // Whole code points are tested, because an emoji above U+FFFF would be two surrogates in
    // UTF-16.
    const QList<uint> code_points = QString::fromStdString(text).toUcs4();
    return std::any_of(code_points.begin(), code_points.end(),
                       [](uint c) { return QChar::isLetterOrNumber(char32_t(c)); });
}

QFont emoji_font(int size) {
    // The font list is searched once per run, on the first call, which must come after the GUI
    // application exists.
    static const bool installed = QFontDatabase::families().contains(QString(platform::EMOJI_FONT));
    QFont font = installed ? QFont(QString(platform::EMOJI_FONT)) : QFont();
    font.setPixelSize(size);
    return font;
}

}  // namespace

PrefixSplit split_prefix_icon(const std::string& text) {
    const std::size_t blank = text.find(' ');
    if (blank == std::string::npos) {
        return {std::nullopt, text};
    }
    std::string prefix = text.substr(0, blank);
    // "Save file" fails the letter test and " x" has an empty prefix, so both come back whole; "-
    // item" does give "-" as its icon.
    if (!prefix.empty() && !has_letter_or_digit(prefix)) {
        // Only one blank is dropped; a second one stays at the front of the rest.
        return {std::move(prefix), text.substr(blank + 1)};
    }
    return {std::nullopt, text};
}

std::string_view emoji_icon_file(std::string_view emoji) {
    for (const EmojiIcon& entry : EMOJI_ICON_MAP) {
        if (entry.emoji == emoji) {
            return entry.file;
        }
    }
    return {};
}

void set_icon_dir(const std::string& folder) {
    // Pictures already cached stay in use after a change, since their key does not include the
    // folder.
    icon_dir() = folder;
}

QImage fluent_icon_image(const std::string& file_name, int size) {
    if (file_name.empty() || size <= 0) {
        return {};
    }
    const auto key = std::make_pair(file_name, size);
    if (const auto cached = fluent_cache().find(key); cached != fluent_cache().end()) {
        return cached->second;
    }
    if (icon_dir().empty()) {
        return {};
    }
    // A miss is not cached: an icon file added later is found on the next build.
    const QString path = QDir(QString::fromStdString(icon_dir())).filePath(QString::fromStdString(file_name));
    if (!QFileInfo(path).isFile()) {
        return {};
    }
    QImage image;
    if (!image.load(path)) {
        return {};
    }
    // The aspect ratio is not kept: a 32 x 16 file at size 16 is squeezed to 16 x 16.
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                .scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (image.isNull()) {
        return {};
    }
    fluent_cache().emplace(key, image);
    return image;
}

QImage emoji_image(const std::string& emoji, int size) {
    const auto key = std::make_pair(emoji, size);
    if (const auto cached = emoji_cache().find(key); cached != emoji_cache().end()) {
        return cached->second;
    }
    // Fonts need the GUI application.
    if (emoji.empty() || size <= 0 || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        return {};
    }
    // Size 16 gives a 20 x 20 canvas, which leaves 2 pixels around the nominal glyph square.
    QImage canvas(size + 4, size + 4, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) {
        return {};
    }
    canvas.fill(Qt::transparent);
    const QFont font = emoji_font(size);
    {
        // The inner block ends the painter before the canvas is cached and returned.
        QPainter painter(&canvas);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                               QPainter::SmoothPixmapTransform);
        painter.setFont(font);
        // Colour glyphs keep their own colours; a font without them draws in the pen's white.
        painter.setPen(Qt::white);
        // The point is the text's baseline, not its top, so the ascent is added to the margin: an
        // ascent of 15 puts it at y 17.
        painter.drawText(QPointF(2, 2 + QFontMetricsF(font).ascent()), QString::fromStdString(emoji));
    }
    emoji_cache().emplace(key, canvas);
    return canvas;
}

}  // namespace orvane
