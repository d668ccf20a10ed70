// 文件 → 记录…: the records of the jobs done on modules, searched by module
// ID, station, kind and date, one job's details, and an export to CSV. The
// records' place is the console's setting ([Records] Database), changed here.
#pragma once

#include "records.h"
#include "store.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class ConsoleHost;

class RecordsWindow : public QWidget
{
    Q_OBJECT
public:
    /// Opens the window (one per console) and lists the newest jobs.
    static RecordsWindow* open(ConsoleHost* window);

    explicit RecordsWindow(ConsoleHost* window);
    ~RecordsWindow() override;

    /// At most this many jobs are listed (the newest first).
    static constexpr int ListLimit = 1000;

    /// Lists the jobs the filters ask for; false (and the reason in the
    /// status line) when the records can't be read or a filter is wrong.
    bool search();
    /// Shows the details of the job in `row`.
    void showJob(int row);
    /// Writes the jobs the filters ask for, with their points, as CSV to
    /// `path`; false (and the reason said) when it can't.
    bool exportCsv(const QString& path);
    /// Checks the chain of seals of the records (records::Store::check) and
    /// says in the status line whether every ended job is as it was sealed,
    /// or which job first is not; false when it is not whole or can't be read.
    bool checkChain();

    /// Asks where to save the CSV ("" when the user cancels). Tests replace it.
    std::function<QString()> askExportPath;

    QTableWidget* table() const { return m_table; }
    QPlainTextEdit* details() const { return m_details; }
    QLabel* status() const { return m_status; }
    const QList<records::Job>& jobs() const { return m_jobs; }

    /// The texts the window shows for a kind and an outcome.
    static QString kindText(records::Kind kind);
    static QString outcomeText(const QString& outcome);

private:
    void useDatabase_Click();
    void export_Click();
    bool openStore();
    std::optional<records::Filter> filter(QString* error) const;

    ConsoleHost* m_window;
    std::unique_ptr<records::Store> m_store;
    QList<records::Job> m_jobs;

    QLineEdit* m_moduleId;
    QLineEdit* m_station;
    QComboBox* m_kind;
    QCheckBox* m_sinceOn;
    QDateEdit* m_since;
    QPushButton* m_search;
    QTableWidget* m_table;
    QPlainTextEdit* m_details;
    QLineEdit* m_database;
    QPushButton* m_useDatabase;
    QPushButton* m_export;
    QPushButton* m_check;
    QPushButton* m_close;
    QLabel* m_status;
};
