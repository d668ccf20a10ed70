// The controls of the main window, each named (objectName) as the console
// knows it. setupUi creates and places them; frmMain gives them behaviour.
#pragma once

class QPlainTextEdit;
class QPushButton;
class QWidget;

struct Ui_frmMain {
    QPlainTextEdit* txtMonitor = nullptr;
    QPushButton* Command23 = nullptr;

    void setupUi(QWidget* frmMain);
};
