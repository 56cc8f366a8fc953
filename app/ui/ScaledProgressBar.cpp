/*
 * Stores a double value and maximum and maps them onto Qt's integer range 0..kSteps; each setter
 * stores its half and redraws through refresh.
 */
#include "ScaledProgressBar.h"

#include <algorithm>
#include <cmath>

ScaledProgressBar::ScaledProgressBar(QWidget *parent)
    : QProgressBar(parent)
{
    setRange(0, kSteps);
    setValue(0);
    setTextVisible(false);
}

void ScaledProgressBar::setDoubleMaximum(double maximum)
{
    m_maximum = maximum;
    refresh();
}

void ScaledProgressBar::setDoubleValue(double value)
{
    m_value = value;
    refresh();
}

void ScaledProgressBar::refresh()
{
    // A maximum of 0 (nothing counted) or less shows an empty bar.
    if (!(m_maximum > 0.0) || !std::isfinite(m_value)) {
        setValue(0);
        return;
    }
    // Clamping makes a value above the maximum fill the bar. For example, 100.0 of 110.0 gives
    // 0.90909, which rounds to 9091 of 10000 steps.
    const double fraction = std::clamp(m_value / m_maximum, 0.0, 1.0);
    setValue(int(std::lround(fraction * kSteps)));
}
