// Tools → 寄存器表…: every setting and reading of the module at one station,
// one row each (register, item, channel, value with its unit, the register
// words as the reply carried them, good and failed reads, the last error),
// read again and again at a chosen interval. A channel item's four registers
// are read in one request where the module answers it: found out once per
// station and item as the poll does (polling::blockReadsAfter), single reads
// from the round that found a block refused or answered wrongly. Each round borrows the main
// window's request cycle through a CycleLease and gives it back at its end,
// so the window's buttons work between rounds; a round that finds the cycle
// busy waits for the next. A failed read empties its row's value: a value
// shown is always the one of the last reply to that row's request. A row's
// setting can be written from here; the module's echo confirms it, and a
// write without an echo is said to have possibly taken effect.
#pragma once

#include "exchange.h"
#include "pollengine.h"
#include "reply.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include <functional>
#include <optional>

class CycleLease;
class ConsoleHost;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class CycleTimer;

class RegisterTable : public QWidget
{
    Q_OBJECT
public:
    enum Column {
        ColRegister,
        ColItem,
        ColChannel,
        ColValue,
        ColRaw,
        ColCounts,
        ColError,
        ColumnCount
    };

    /// Opens the window (or raises the one open) beside `window`
    /// (placement::placeBeside on its first showing).
    static RegisterTable* open(ConsoleHost* window);

    explicit RegisterTable(ConsoleHost* window);
    ~RegisterTable() override;

    /// Asks for the CSV file to export to ("" when the user cancels). Tests
    /// replace it.
    std::function<QString()> askExportPath;

    /// Starts reading round after round (the pause button's other state).
    void resume();
    void pause();
    bool paused() const { return m_paused; }
    /// Rounds read to their end since the window opened.
    int rounds() const { return m_rounds; }
    /// Whether the channels of `item` are read in one request at `station`.
    polling::BlockReads blockReads(quint8 station, device::Item item) const;
    /// Each row as "register|item|channel|value|raw|counts|error".
    QStringList rows() const;
    QString status() const;
    /// The CSV text of the table as it stands (a header line, then a line a row).
    QByteArray csv() const;
    /// Writes csv() to `path` whole; "" or the error.
    QString exportTo(const QString& path);
    /// Writes `text` (a number in the row's unit, or an entry name) to the
    /// setting of row `row`; false, and the reason in status(), when the
    /// value is refused before anything is sent.
    bool writeRow(int row, const QString& text);
    /// The outcome of the last write ("" before the first).
    QString writeOutcome() const { return m_writeOutcome; }
    bool writing() const { return m_write.has_value() || m_writeSent; }

    QSpinBox* stationBox() const { return m_stationBox; }
    QSpinBox* intervalBox() const { return m_intervalBox; }
    QTableWidget* table() const { return m_table; }

protected:
    void showEvent(QShowEvent* event) override;

signals:
    /// A round has read every row.
    void roundDone();
    /// A write's reply (or none) was taken.
    void writeDone();

private:
    struct Row {
        device::Item item;
        int channel;
        int good = 0;
        int failed = 0;
    };

    /// One request of a round and the rows its reply fills (one, or a
    /// channel item's four in channel order for a block).
    struct Read {
        device::Request request;
        QVector<int> rows;
        bool block = false;
    };

    void buildRows();
    /// This round's requests at m_roundStation.
    void planRound();
    /// The single reads of `rows`.
    QVector<Read> singleReads(const QVector<int>& rows) const;
    /// A reply (or none) to the block read awaited, of `outcome` as the
    /// engine decided it.
    void takeBlock(linking::Outcome outcome, const QByteArray& reply);
    void scheduleRound(int ms);
    void round();
    void sendNext();
    void replied(const QByteArray& reply);
    void endRound();
    /// Fills row `row` from `reply` to `request` (the row's own read, or the
    /// block it was part of when that brought no value), whose `outcome`
    /// the engine decided.
    void takeRead(int row, const device::Request& request, linking::Outcome outcome,
                  const QByteArray& reply);
    void takeWrite(linking::Outcome outcome, const QByteArray& reply);
    /// Takes the line for the write waiting and sends it; false when the
    /// line can't be had (the write is dropped and writeDone() follows).
    bool startWrite();
    void portLost();
    void setCell(int row, int column, const QString& text);
    void export_Click();
    void write_Click();
    void rowSelected();
    QString valueText(const device::Value& value, bool unitKnown) const;
    quint8 station() const;

    ConsoleHost* m_window;
    CycleLease* m_lease;
    QVector<Row> m_rows;
    /// The input type code each channel's row read in this round.
    std::optional<quint8> m_types[4];
    QVector<Read> m_reads; ///< this round's
    int m_index = -1;      ///< the read awaiting its reply; -1 between rounds
    /// Block reads by station and item (polling::BlockReads::Unknown when not there).
    QHash<int, polling::BlockReads> m_blocks;
    bool m_paused = false;
    int m_rounds = 0;
    quint8 m_roundStation = 1;
    /// A write waiting for its turn, and whether it was sent.
    struct Write {
        int row;
        device::Request request;
    };
    std::optional<Write> m_write;
    bool m_writeSent = false;
    QString m_writeOutcome;

    QSpinBox* m_stationBox = nullptr;
    QSpinBox* m_intervalBox = nullptr;
    QPushButton* m_pause = nullptr;
    QPushButton* m_export = nullptr;
    QLineEdit* m_writeValue = nullptr;
    QPushButton* m_writeButton = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_status = nullptr;
    /// The pause before the next round, on the link's time.
    CycleTimer* m_timer = nullptr;
    bool m_placed = false; ///< opened beside the main window once
};
