/*
 * Edits one number, how long the jobs wait for a module's answer, in a dialog that belongs to the
 * console window. The constructor fills the spin box from the window's settings store, shown()
 * turns the box back into a JobSettings, and accept() saves that and announces it through saved().
 * Cancel closes without writing anything.
 */
#include "settingsdialog.h"

#include "consolehost.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

SettingsDialog* SettingsDialog::open(ConsoleHost* window)
{
    auto* d = window->findChild<SettingsDialog*>();
    if (!d)
        d = new SettingsDialog(window);
    d->show();
    d->raise();
    d->activateWindow();
    return d;
}

SettingsDialog::SettingsDialog(ConsoleHost* window) : QDialog(window), m_window(window)
{
    setObjectName(QStringLiteral("SettingsDialog"));
    // Closing destroys the dialog, so a pointer from open() must not be kept past that; a later
    // open() builds a new one from the stored value.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("设置"));
    setFont(window->font());

    JobSettings stored;
    if (auto store = window->settingsStore())
        stored = JobSettings::load(*store);

    m_timeout = new QSpinBox(this);
    m_timeout->setObjectName(QStringLiteral("responseTimeout"));
    // The range comes before setValue(), which clamps to it: a spin box left alone stops at 99. It
    // must begin at 0, because the special text below replaces the number at the minimum.
    m_timeout->setRange(0, int(JobSettings::MaxResponseTimeout.count()));
    m_timeout->setSingleStep(50);
    m_timeout->setSuffix(QStringLiteral(" ms"));
    // 0 stands for each job's own wait.
    m_timeout->setSpecialValueText(tr("默认 (%1 ms)").arg(ConsoleHost::ModuleTurnaround.count()));
    m_timeout->setValue(int(stored.responseTimeout.count()));

    auto* about = new QLabel(tr("配置、寄存器表、校验和读取全部等待模块应答（第一个字节）的时间，"
                                "用于应答较慢的模块或网关。默认：各作业自己的等待时间（%1 ms；"
                                "读取全部经网络端口时更长）。窗口按钮的读写不受影响。")
                                 .arg(ConsoleHost::ModuleTurnaround.count()),
                             this);
    about->setObjectName(QStringLiteral("responseTimeoutAbout"));
    about->setWordWrap(true);

    auto* form = new QFormLayout;
    form->addRow(tr("作业应答超时"), m_timeout);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(about);
    layout->addStretch(1);
    layout->addWidget(buttons);
    resize(420, sizeHint().height());
}

JobSettings SettingsDialog::shown() const
{
    JobSettings s;
    s.responseTimeout = std::chrono::milliseconds(m_timeout->value());
    return s;
}

void SettingsDialog::accept()
{
    const JobSettings s = shown();
    // Saving comes before the signal, so a listener that loads the settings again finds the new
    // wait.
    if (auto store = m_window->settingsStore())
        s.save(*store);
    emit saved(s);
    QDialog::accept();
}
