/*
 * Checks the tray service without a real notification area. _create_image() is read pixel by
 * pixel: it gives a 64x64 picture, from the icon file if that can be read and otherwise a house
 * drawn in two fallback colours. The menu actions are called directly, and the start and stop
 * calls are run where no icon can appear.
 */
#include "ui/tray.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>

#include "support/temp_dir.h"

namespace orvane {
namespace {

// Building a QColor from a QRgb drops the alpha, so these comparisons look at red, green and blue
// alone.
QColor at(const QImage& image, int x, int y) {
    return QColor(image.pixel(x, y));
}

TEST(TrayImage, MissingFileGivesTheHouseInTheFallbackColours) {
    test::TempDir dir;
    // The folder is empty, so the path leads nowhere. The two colours differ from the defaults,
    // which shows that the given ones are used: body first, then roof.
    const TrayService tray(QString::fromStdString(dir.file("icon_256.png")), {}, {}, {"#123456", "#ABCDEF"});
    const QImage image = tray._create_image();
    ASSERT_EQ(image.size(), QSize(64, 64));
    EXPECT_EQ(at(image, 0, 0), QColor(Qt::white));
    EXPECT_EQ(at(image, 63, 63), QColor(Qt::white));
    EXPECT_EQ(at(image, 32, 35), QColor("#123456"));  // body
    EXPECT_EQ(at(image, 10, 35), QColor("#065F46"));  // outline, left
    EXPECT_EQ(at(image, 54, 50), QColor("#065F46"));  // outline, lower right corner
    EXPECT_EQ(at(image, 32, 12), QColor("#ABCDEF"));  // roof
    EXPECT_EQ(at(image, 32, 9), QColor(Qt::white));   // above the ridge
    EXPECT_EQ(at(image, 12, 12), QColor(Qt::white));  // beside the roof
    // The samples pair points on the shape with points just outside it: the outline is met at x =
    // 54 and white at 55.
    EXPECT_EQ(at(image, 55, 35), QColor(Qt::white));  // right of the body
}

TEST(TrayImage, DefaultFallbackColoursAreSuccessAndPrimary) {
    const TrayService tray{QString()};
    const QImage image = tray._create_image();
    EXPECT_EQ(at(image, 32, 35), QColor("#22C55E"));
    EXPECT_EQ(at(image, 32, 15), QColor("#38BDF8"));
}

TEST(TrayImage, PngIsScaledTo64) {
    test::TempDir dir;
    QImage source(256, 128, QImage::Format_ARGB32);
    source.fill(QColor("#FF0000"));
    const QString path = QString::fromStdString(dir.file("icon_256.png"));
    ASSERT_TRUE(source.save(path, "PNG"));
    const QImage image = TrayService(path)._create_image();
    ASSERT_EQ(image.size(), QSize(64, 64));
    EXPECT_EQ(image.format(), QImage::Format_ARGB32);
    EXPECT_EQ(at(image, 32, 32), QColor("#FF0000"));
    // A red corner shows that the 2:1 picture was stretched to the square and not fitted in with
    // empty bands.
    EXPECT_EQ(at(image, 0, 0), QColor("#FF0000"));
}

TEST(TrayImage, UnreadableFileFallsBack) {
    test::TempDir dir;
    // The file exists, so the fallback must depend on decoding it and not merely on finding it.
    dir.write("icon_256.png", "not a picture");
    const QImage image = TrayService(QString::fromStdString(dir.file("icon_256.png")))._create_image();
    EXPECT_EQ(at(image, 32, 35), QColor("#22C55E"));
}

TEST(TrayActions, RunTheirCallbacksOnlyWhenGiven) {
    int shown = 0;
    int quit = 0;
    TrayService tray(
        QString(), [&] { ++shown; }, [&] { ++quit; });
    tray._show();
    tray._show();
    tray._quit();
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(quit, 1);

    TrayService bare{QString()};
    bare._show();
    bare._quit();  // nothing to run, nothing thrown
}

TEST(TrayLifecycle, WithoutATrayThereIsNoIconAndEverythingIsHarmless) {
    int calls = 0;
    TrayService tray(
        QString(), [&] { ++calls; }, [&] { ++calls; });
    EXPECT_FALSE(tray.has_icon());
    tray.start();
    EXPECT_FALSE(tray.has_icon());  // offscreen has no notification area
    tray.set_visible(true);
    tray.set_visible(false);
    tray.stop();
    // A second stop must be as harmless as the first, even though no icon was ever made.
    tray.stop();
    EXPECT_FALSE(tray.has_icon());
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace orvane
