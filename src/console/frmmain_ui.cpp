#include "frmmain_ui.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

void Ui_frmMain::setupUi(QWidget* frmMain)
{
    frmMain->setObjectName(QStringLiteral("frmMain"));
    auto* layout = new QVBoxLayout(frmMain);

    Command23 = new QPushButton(QStringLiteral("CLR"), frmMain);
    Command23->setObjectName(QStringLiteral("Command23"));
    layout->addWidget(Command23);

    txtMonitor = new QPlainTextEdit(frmMain);
    txtMonitor->setObjectName(QStringLiteral("txtMonitor"));
    txtMonitor->setToolTip(QStringLiteral("通信过程中的数据显示"));
    txtMonitor->setReadOnly(true);
    txtMonitor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(txtMonitor);
}
