/*
 * Draws two series of percentages as smooth curves over a grid. set_series replaces the data and
 * asks for a repaint; paintEvent then passes the data, size and theme to paint_perf_chart, which
 * needs no widget and can draw with any painter. There each series is turned into points by
 * plotted and into a path by smoothed. Both need at least two values, which the drawing loop
 * checks first.
 */
#include "ui/views/perf_chart.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "ui/qt_text.h"
#include "ui/theme.h"

namespace orvane {
namespace {

// Margins around the plot. The left one holds the percent labels, which end 6 px before the grid;
// the top one holds the legend.
constexpr int kLeft = 36;
constexpr int kRight = 10;
constexpr int kTop = 14;
constexpr int kBottom = 8;
const QColor kCpuColor(QStringLiteral("#38BDF8"));
const QColor kMemoryColor(QStringLiteral("#F59E0B"));

struct ChartColors {
    QColor background;
    QColor grid;
    QColor text;
};

ChartColors colors_for(bool dark) {
    if (dark) {
        return {QColor("#16202e"), QColor("#243447"), QColor("#7a8ba0")};
    }
    return {QColor("#ffffff"), QColor("#d8e2ec"), QColor("#64748b")};
}

QFont label_font() {
    QFont font(QStringLiteral("Segoe UI"));
    QStringList families{QStringLiteral("Segoe UI")};
    families += QApplication::font().families();  // where Segoe UI is missing, the window's own
    font.setFamilies(families);
    font.setPointSizeF(8);
    return font;
}

// Through the midpoints, with each sample as a control point: smooth, and never beyond the range
// of the samples, so a line at 0 % or 100 % stays on the grid.
QPainterPath smoothed(const std::vector<QPointF>& points) {
    QPainterPath path(points.front());
    if (points.size() == 2) {
        path.lineTo(points.back());
        return path;
    }
    // The curve meets the first and last samples but only leans towards those between. Samples of
    // 0, 100, 0 give one curve from 0 to the midpoint at 50, peaking near 67, and then a straight
    // line to 0.
    for (size_t i = 1; i + 1 < points.size(); ++i) {
        path.quadTo(points[i], (points[i] + points[i + 1]) / 2);
    }
    path.lineTo(points.back());
    return path;
}

std::vector<QPointF> plotted(const std::vector<double>& values, double width, double height) {
    std::vector<QPointF> points;
    points.reserve(values.size());
    // A single value would make this 0 and the division below 0 by 0.
    const double last = double(values.size() - 1);
    for (size_t i = 0; i < values.size(); ++i) {
        const double value = std::clamp(values[i], 0.0, 100.0);
        // The y axis grows downwards, hence 1 minus the share: at a plot height of 100, a value of
        // 25 lies at 14 + 75 = 89. Each series is spread over the whole width, however many values
        // it has.
        points.emplace_back(kLeft + width * double(i) / last, kTop + height * (1 - value / 100));
    }
    return points;
}

void draw_legend_entry(QPainter& painter, int left, const QColor& color, const QString& label) {
    painter.fillRect(QRect(left, 4, 14, 6), color);
    // The box is 20 high and centred on y = 7, the middle of the colour patch that spans 4 to 10.
    painter.drawText(QRectF(left + 18, 7 - 10, 120, 20), Qt::AlignLeft | Qt::AlignVCenter, label);
}

}  // namespace

PerfChart::PerfChart(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("perf_chart"));
    setFocusPolicy(Qt::NoFocus);
}

void PerfChart::set_series(std::vector<double> cpu, std::vector<double> memory) {
    cpu_ = std::move(cpu);
    memory_ = std::move(memory);
    // Only schedules the repaint, so several calls in a row can end in one drawing.
    update();
}

void PerfChart::paintEvent(QPaintEvent*) {
    if (width() < PERF_CHART_MIN_SIDE || height() < PERF_CHART_MIN_SIDE) {
        return;
    }
    // An exception must not leave a Qt event handler. The painter is declared inside the block, so
    // it is closed before the handler returns.
    try {
        QPainter painter(this);
        paint_perf_chart(painter, size(), cpu_, memory_, theme().is_dark());
    } catch (...) {
        // a failed drawing is replaced by the next one
    }
}

void paint_perf_chart(QPainter& painter, QSize size, const std::vector<double>& cpu,
                      const std::vector<double>& memory, bool dark) {
    const ChartColors colors = colors_for(dark);
    const double plot_width = size.width() - kLeft - kRight;
    const double plot_height = size.height() - kTop - kBottom;
    painter.fillRect(QRect(QPoint(0, 0), size), colors.background);
    painter.setFont(label_font());

    painter.setRenderHint(QPainter::Antialiasing, false);  // crisp one-pixel grid lines
    for (const int percent : {0, 25, 50, 75, 100}) {
        const int y = int(std::lround(kTop + plot_height * (1 - percent / 100.0)));
        // One pen serves both lines and text, so it is switched twice per grid line.
        painter.setPen(QPen(colors.grid, 1));
        painter.drawLine(kLeft, y, kLeft + int(plot_width), y);
        painter.setPen(colors.text);
        painter.drawText(QRectF(0, y - 10, kLeft - 6, 20), Qt::AlignRight | Qt::AlignVCenter,
                         QStringLiteral("%1%").arg(percent));
    }

    painter.setRenderHint(QPainter::Antialiasing, true);
    bool drawn = false;
    // Memory comes second and so lies on top where the curves cross. The pairs hold pointers,
    // which avoids copying the series.
    for (const auto& [values, color] : {std::pair{&cpu, kCpuColor}, std::pair{&memory, kMemoryColor}}) {
        if (values->size() < 2) {
            continue;
        }
        painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(smoothed(plotted(*values, plot_width, plot_height)));
        drawn = true;
    }
    painter.setPen(colors.text);
    // The notice appears only if neither series had two values; one curve is enough to leave it
    // out. The grid and the legend are drawn either way.
    if (!drawn) {
        painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter,
                         _q("暂无监控数据，启动服务器后自动记录"));
    }
    draw_legend_entry(painter, 44, kCpuColor, QStringLiteral("CPU"));
    draw_legend_entry(painter, 106, kMemoryColor, _q("内存"));
}

}  // namespace orvane
