// The committed icons in resources/icons against what the program asks for by name.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImage>
#include <QString>
#include <string>
#include <vector>

#include "ui/theme.h"

namespace orvane {
namespace {

const QString ICON_DIR = QStringLiteral(ORVANE_SOURCE_DIR "/resources/icons/");

struct Ink {
    bool any_visible = false;
    bool all_white = true;  // over the visible pixels only
};

Ink ink_of(const QImage& image) {
    Ink ink;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(row[x]) == 0) {
                continue;
            }
            ink.any_visible = true;
            // Anti-aliased edges are unpremultiplied here, so white stays near 255.
            if (qRed(row[x]) < 240 || qGreen(row[x]) < 240 || qBlue(row[x]) < 240) {
                ink.all_white = false;
            }
        }
    }
    return ink;
}

TEST(IconFiles, EveryNamedIconLoadsAndShowsSomething) {
    std::vector<std::string> files;
    for (const auto& entry : EMOJI_ICON_MAP) {
        files.emplace_back(entry.file);
    }
    const std::vector<std::string> white = {"play_white.png", "stop_white.png", "restart_white.png"};
    files.insert(files.end(), white.begin(), white.end());
    files.emplace_back("icon_256.png");

    for (const auto& file : files) {
        SCOPED_TRACE(file);
        const QImage image(ICON_DIR + QString::fromStdString(file));
        // Go on past a missing file, so one run names every one that is gone.
        if (image.isNull()) {
            ADD_FAILURE() << "missing or unreadable";
            continue;
        }
        EXPECT_TRUE(image.hasAlphaChannel());
        const Ink ink = ink_of(image);
        EXPECT_TRUE(ink.any_visible);
        // These sit on coloured buttons, where anything but white is hard to read.
        if (file.ends_with("_white.png")) {
            EXPECT_TRUE(ink.all_white);
        }
    }
}

TEST(IconFiles, WindowsIconIsPresent) {
    const QFileInfo ico(ICON_DIR + QStringLiteral("icon.ico"));
    ASSERT_TRUE(ico.exists());
    EXPECT_GT(ico.size(), 0);
}

}  // namespace
}  // namespace orvane
