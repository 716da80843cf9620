#pragma once

#include <QSize>
#include <QWidget>
#include <vector>

class QPainter;

namespace orvane {

// The dashboard's processor and memory trend: two smoothed lines over a percentage grid. It keeps
// the last histories it was given and paints them in the appearance of the moment it paints.
class PerfChart : public QWidget {
    Q_OBJECT
public:
    explicit PerfChart(QWidget* parent = nullptr);

    // Copies of the monitor's histories, oldest first; repaints.
    void set_series(std::vector<double> cpu, std::vector<double> memory);
    const std::vector<double>& cpu_series() const { return cpu_; }
    const std::vector<double>& memory_series() const { return memory_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<double> cpu_;
    std::vector<double> memory_;
};

// Below this width or height the chart is not drawn: its labels would not fit.
inline constexpr int PERF_CHART_MIN_SIDE = 60;

// Paints the whole chart over a surface of `size`.
void paint_perf_chart(QPainter& painter, QSize size, const std::vector<double>& cpu,
                      const std::vector<double>& memory, bool dark);

}  // namespace orvane
