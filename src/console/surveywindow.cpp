#include "surveywindow.h"

#include "codec.h"
#include "cyclelease.h"
#include "frmmain.h"
#include "registers.h"
#include "reply.h"
#include "tablerows.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace
{
enum Column { ColStation, ColId, ColTypes, ColNote, ColumnCount };

/// Bytes that came but make no reply of any module: a CRC that fails, or
/// too few bytes.
bool isNoise(const QByteArray& reply)
{
    return !reply.isEmpty() && (reply.size() < 5 || !codec::CheckCRC(reply, int(reply.size())));
}
} // namespace

SurveyWindow* SurveyWindow::open(frmMain* window)
{
    auto* w = window->findChild<SurveyWindow*>();
    if (!w)
        w = new SurveyWindow(window);
    w->show();
    w->raise();
    w->activateWindow();
    return w;
}

SurveyWindow::SurveyWindow(frmMain* window)
    : QWidget(window, Qt::Window), m_window(window), m_lease(new CycleLease(window, this))
{
    setObjectName(QStringLiteral("SurveyWindow"));
    setWindowTitle(tr("总线扫描"));
    setFont(window->font());

    m_from = new QSpinBox(this);
    m_from->setObjectName(QStringLiteral("fromBox"));
    m_from->setRange(1, 247);
    m_from->setValue(1);
    m_to = new QSpinBox(this);
    m_to->setObjectName(QStringLiteral("toBox"));
    m_to->setRange(1, 247);
    m_to->setValue(247);
    m_start = new QPushButton(tr("开始"), this);
    m_start->setObjectName(QStringLiteral("startButton"));
    m_stopButton = new QPushButton(tr("停止"), this);
    m_stopButton->setObjectName(QStringLiteral("stopButton"));
    m_stopButton->setEnabled(false);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setValue(0);
    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName(QStringLiteral("table"));
    m_table->setHorizontalHeaderLabels(
        {tr("站地址"), QStringLiteral("ID"), tr("输入类型 CH1~CH4"), tr("说明")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setToolTip(tr("双击一行，把该站地址填入主窗口的站地址框"));
    m_status = new QLabel(tr("选择站地址范围后按“开始”。"), this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setWordWrap(true);

    auto* range = new QHBoxLayout;
    range->addWidget(new QLabel(tr("站地址从"), this));
    range->addWidget(m_from);
    range->addWidget(new QLabel(tr("到"), this));
    range->addWidget(m_to);
    range->addStretch(1);
    range->addWidget(m_start);
    range->addWidget(m_stopButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(range);
    layout->addWidget(m_progress);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_status);
    resize(560, 420);

    connect(m_start, &QPushButton::clicked, this, [this] { start(); });
    connect(m_stopButton, &QPushButton::clicked, this, &SurveyWindow::stop);
    connect(m_table, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int) { row_DoubleClicked(row); });
    connect(m_lease, &CycleLease::replied, this, [this](const QByteArray& reply) {
        if (m_channel < 0)
            idReply(reply);
        else
            typeReply(reply);
    });
    connect(m_lease, &CycleLease::portLost, this, [this] { end(tr("串口已关闭，扫描中止。")); });
}

SurveyWindow::~SurveyWindow() = default;

bool SurveyWindow::running() const
{
    return m_lease->held();
}

QString SurveyWindow::status() const
{
    return m_status->text();
}

QStringList SurveyWindow::rows() const
{
    return tableRows(m_table);
}

bool SurveyWindow::start()
{
    if (running())
        return false;
    if (m_from->value() > m_to->value()) {
        m_status->setText(tr("起始站地址大于结束站地址。"));
        return false;
    }
    if (!m_lease->acquire(tr("总线扫描中…"))) {
        m_status->setText(tr("串口未打开或正忙：请打开串口、等当前请求结束后再开始。"));
        return false;
    }
    m_table->setRowCount(0);
    m_station = m_from->value();
    m_last = m_to->value();
    m_found = 0;
    m_noise = 0;
    m_stopAsked = false;
    m_progress->setRange(0, m_last - m_station + 1);
    m_progress->setValue(0);
    m_start->setEnabled(false);
    m_from->setEnabled(false);
    m_to->setEnabled(false);
    m_stopButton->setEnabled(true);
    askNext();
    return true;
}

void SurveyWindow::stop()
{
    m_stopAsked = true;
    m_stopButton->setEnabled(false);
    if (running() && !m_lease->busy())
        askNext();
}

void SurveyWindow::askNext()
{
    if (m_stopAsked) {
        end(tr("已停止（已询问到站地址 %1）：找到 %2 个站，冲突或干扰 %3 处。")
                .arg(m_station - 1)
                .arg(m_found)
                .arg(m_noise));
        return;
    }
    if (m_station > m_last) {
        end(tr("扫描完成（%1 到 %2）：找到 %3 个站，冲突或干扰 %4 处。")
                .arg(m_from->value())
                .arg(m_last)
                .arg(m_found)
                .arg(m_noise));
        return;
    }
    m_channel = -1;
    m_id.clear();
    m_types.clear();
    m_status->setText(tr("正在询问站地址 %1 …").arg(m_station));
    m_lease->send(device::readRequest(device::Item::RandomId, quint8(m_station)).request->frame());
}

void SurveyWindow::idReply(const QByteArray& reply)
{
    const device::Request request =
        *device::readRequest(device::Item::RandomId, quint8(m_station)).request;
    if (reply.isEmpty() || isNoise(reply) ||
        (device::checkReply(request, reply) != device::ReplyCheck::Data &&
         device::checkReply(request, reply) != device::ReplyCheck::Exception)) {
        if (!reply.isEmpty()) {
            // Bytes came, but not a reply of this station: never dropped unseen.
            ++m_noise;
            addRow(m_station, QString(), QString(), tr("冲突或干扰（%1 字节）").arg(reply.size()));
        }
        ++m_station;
        m_progress->setValue(m_progress->value() + 1);
        askNext();
        return;
    }
    ++m_found;
    if (const auto code = device::exceptionCode(reply)) {
        m_id = tr("异常 %1").arg(int(*code), 2, 10, QLatin1Char('0'));
    } else if (const auto value = device::decode(request, reply)) {
        m_id = QString::number(value->raw);
    }
    m_channel = 0;
    m_lease->send(
        device::readRequest(device::Item::InputType, quint8(m_station), 0).request->frame());
}

void SurveyWindow::typeReply(const QByteArray& reply)
{
    const device::Request request =
        *device::readRequest(device::Item::InputType, quint8(m_station), m_channel).request;
    QString type = QStringLiteral("?");
    if (device::checkReply(request, reply) == device::ReplyCheck::Data) {
        const auto value = device::decode(request, reply);
        if (value && value->entry >= 0)
            type = device::inputTypeNames().value(value->entry, QStringLiteral("?"));
        else if (value)
            type = tr("代码 %1").arg(value->raw);
    }
    m_types << type;
    if (++m_channel < device::ChannelCount && !m_stopAsked) {
        m_lease->send(device::readRequest(device::Item::InputType, quint8(m_station), m_channel)
                          .request->frame());
        return;
    }
    addRow(m_station, m_id, m_types.join(QStringLiteral(", ")), QString());
    m_channel = -1;
    ++m_station;
    m_progress->setValue(m_progress->value() + 1);
    askNext();
}

void SurveyWindow::addRow(int station, const QString& id, const QString& types, const QString& note)
{
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    m_table->setItem(row, ColStation, new QTableWidgetItem(QString::number(station)));
    m_table->setItem(row, ColId, new QTableWidgetItem(id));
    m_table->setItem(row, ColTypes, new QTableWidgetItem(types));
    m_table->setItem(row, ColNote, new QTableWidgetItem(note));
}

void SurveyWindow::end(const QString& text)
{
    m_lease->release();
    m_channel = -1;
    m_start->setEnabled(true);
    m_from->setEnabled(true);
    m_to->setEnabled(true);
    m_stopButton->setEnabled(false);
    m_status->setText(text);
    emit finished();
}

void SurveyWindow::row_DoubleClicked(int row)
{
    const QTableWidgetItem* item = m_table->item(row, ColStation);
    if (!item)
        return;
    if (auto* box = m_window->findChild<QLineEdit*>(QStringLiteral("Slaveaddr")))
        box->setText(item->text());
}
