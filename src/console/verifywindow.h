// Tools → 校验与零点调整…: a verification of the module's channels against a
// plan (src/verify), step by step with the technician — "set the reference
// on CHn, then press 继续", the live reading shown meanwhile — the table of
// as-found and as-left points, the zero trim where the plan allows it, and
// the certificate saved as PDF and JSON. The run holds the window's request
// cycle (CycleLease) from start to end; it can be stopped at any step and
// says what was written.
#pragma once

#include "certificate.h"
#include "jobrecorder.h"
#include "timebase.h"
#include "verify.h"

#include <QDateTime>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class CycleLease;
class ConsoleHost;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

class VerifyWindow : public QWidget
{
    Q_OBJECT
public:
    /// The window of `window` (made on first use), shown and raised.
    static VerifyWindow* open(ConsoleHost* window);
    ~VerifyWindow() override;

    /// A plan to start from when none was loaded: four PT100 channels over
    /// 0..100 °C at 0/25/50/75/100 %, five samples after 5 s, ±0.3 °C.
    static QByteArray defaultPlan();

    bool running() const;
    /// Starts with the plan in the editor; false (with the reason in the
    /// status line) when the plan is refused or the line can't be had.
    bool start();
    /// Stops at the step it is at (after the reply on its way).
    void stop();
    /// The reference is set: the value in the reference box is taken.
    void proceed();
    /// The trim offered is written (acceptTrim) or not (declineTrim).
    void acceptTrim();
    void declineTrim();
    /// Saves the last run's certificate as `base`.json and `base`.pdf.
    bool saveCertificate(const QString& base);

    QString status() const;
    QString prompt() const;
    QStringList rows() const; ///< the table, "cell|cell|…" per row
    const verify::Result* result() const;
    /// The record of the last run (its id once stored).
    const records::Job& record() const { return m_record.job(); }
    QPlainTextEdit* planEdit() const { return m_plan; }
    /// Loads the plan in `path` into the editor (载入方案 after its dialog).
    void loadPlanFrom(const QString& path);

signals:
    /// The run ended (passed, failed, stopped or cut off).
    void finished();
    /// The run waits for the technician to set a reference and press 继续.
    void waitingForReference();
    /// The run offers a zero trim and waits for 写入偏移 or 跳过.
    void trimOffered();

protected:
    void closeEvent(class QCloseEvent* event) override;

private:
    explicit VerifyWindow(ConsoleHost* window);
    void step();
    void replied(const QByteArray& reply);
    void liveTick();
    void showLive(const QByteArray& reply);
    void refreshTable();
    void end(const QString& text);
    void setFormEnabled(bool on);
    void loadPlan();
    void savePrompt();
    verify::CertificateInfo info() const;
    verify::Millis now() const;
    /// The time of day on the link's time, in UTC.
    QDateTime wallNowUtc() const;
    /// The live reads, every LiveMs.
    void startLive();
    /// A text of the run in the window's language.
    static QString shown(const verify::Text& text);
    static QString form(verify::Say say);

    ConsoleHost* m_window;
    CycleLease* m_lease;
    std::unique_ptr<verify::Run> m_run;
    verify::Plan m_planUsed;
    /// The link's time: the run's clock, its settle time and the live reads.
    std::shared_ptr<linking::Timebase> m_time;
    linking::Clock::time_point m_started; ///< of the run
    std::unique_ptr<linking::Timebase::Timer> m_settle;
    std::unique_ptr<linking::Timebase::Timer> m_live;
    enum class Pending { None, Run, Live } m_pending = Pending::None;
    bool m_stopAsked = false;
    bool m_waitingReference = false;
    bool m_offeringTrim = false;
    bool m_trimAccepted = false;
    QDateTime m_ended; ///< when the run ended, for the certificate
    /// The certificate's fields as they were when the run ended: the
    /// certificate saved later renders to the bytes whose hash the record keeps.
    verify::CertificateInfo m_info;
    QStringList m_unplanned; ///< channels ticked that the plan has not
    bool m_portLost = false;
    /// The record of a run, from its start to its end.
    JobRecorder m_record;

    QSpinBox* m_station;
    QCheckBox* m_channels[4];
    QPlainTextEdit* m_plan;
    QPushButton* m_load;
    QCheckBox* m_trim;
    QLineEdit* m_reference;
    QLineEdit* m_environment;
    QLineEdit* m_tag;
    QLineEdit* m_serial;
    QLineEdit* m_location;
    QLineEdit* m_standardInstrument;
    QLineEdit* m_standardSerial;
    QLineEdit* m_standardCertificate;
    QLineEdit* m_standardDue;
    QLineEdit* m_standardUncertainty;
    QLineEdit* m_operator;
    QPushButton* m_start;
    QPushButton* m_stopButton;
    QPushButton* m_continue;
    QPushButton* m_trimButton;
    QPushButton* m_skipButton;
    QPushButton* m_save;
    QLineEdit* m_referenceValue;
    QLabel* m_prompt;
    QLabel* m_liveLabel;
    QTableWidget* m_table;
    QLabel* m_status;
};
