// A one-line label for the status bar: a text longer than its room is cut
// with "…" instead of widening the window, and its tooltip then holds the
// whole text.
#pragma once

#include <QLabel>

class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    /// `hintCap`: the widest the label asks to be (its text's width up to
    /// this); 0 asks for no width of its own, the layout's stretch gives it room.
    explicit ElidedLabel(int hintCap, QWidget* parent = nullptr);

    /// True when the text is wider than the room the label has.
    bool elided() const;
    /// The text as drawn: the whole text, or its beginning and "…".
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

public:
    /// Sets the tooltip to the whole text exactly when it is cut (done on
    /// each paint, resize and tooltip request).
    void syncToolTip();

private:
    int m_hintCap = 0;
};
