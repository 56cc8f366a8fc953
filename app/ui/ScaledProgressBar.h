#pragma once
// A progress bar with a floating-point maximum and value, drawn on Qt's integer bar in fixed
// steps, so that a maximum of 110.0 and a value of 100.0 show 100/110 of the bar.

#include <QProgressBar>

class ScaledProgressBar : public QProgressBar
{
    Q_OBJECT
public:
    static constexpr int kSteps = 10000;

    explicit ScaledProgressBar(QWidget *parent = nullptr);

    void setDoubleMaximum(double maximum);
    void setDoubleValue(double value);
    double doubleMaximum() const { return m_maximum; }
    double doubleValue() const { return m_value; }

private:
    void refresh();

    double m_maximum = 1.0;
    double m_value = 0.0;
};
