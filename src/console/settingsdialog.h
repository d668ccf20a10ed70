// Tools → 设置…: the console's settings beyond the form. The jobs' response
// time-out (JobSettings): how long the configuration window, the register
// table, the verification and 读取全部 wait for a reply's first byte, for a
// slow module or gateway; the window's buttons keep their own cycle.
#pragma once

#include "consolesettings.h"

#include <QDialog>

class ConsoleHost;
class QSpinBox;

class SettingsDialog : public QDialog
{
    Q_OBJECT
public:
    /// Opens the dialog (or raises the one open) over `window`, not modal to
    /// the application: the window's event loop runs on.
    static SettingsDialog* open(ConsoleHost* window);

    explicit SettingsDialog(ConsoleHost* window);

    /// The settings as the dialog shows them.
    JobSettings shown() const;
    QSpinBox* responseTimeoutBox() const { return m_timeout; }

    /// Stores what the dialog shows and closes it.
    void accept() override;

signals:
    /// The settings were stored.
    void saved(const JobSettings& settings);

private:
    ConsoleHost* m_window;
    QSpinBox* m_timeout = nullptr;
};
