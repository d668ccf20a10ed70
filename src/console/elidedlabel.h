// A label for the status bar: a text longer than its room is cut with "…"
// instead of widening the window, and its tooltip then holds the whole text.
// One that wraps shows a longer text whole on up to MaxLines lines (the
// status bar grows for them) and cuts only beyond.
#pragma once

#include <QLabel>

class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    /// `hintCap`: the widest the label asks to be (its text's width up to
    /// this); 0 asks for no width of its own, the layout's stretch gives it room.
    explicit ElidedLabel(int hintCap, QWidget* parent = nullptr);

    /// The most lines a wrapping label takes.
    static constexpr int MaxLines = 3;
    /// Shows a text longer than one line whole on more lines.
    void setWrapsWhole(bool wraps);
    bool wrapsWhole() const { return m_wraps; }
    /// Sets the text (and the lines it takes).
    void setText(const QString& text);
    /// The lines the text takes as drawn.
    int lines() const;

    /// True when the text is more than the room the label has: wider than
    /// one line, or for a wrapping label more than MaxLines lines.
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
    /// The height the text asks for at the label's width.
    void fitHeight();
    /// The text's height wrapped at the label's width.
    int wrappedHeight() const;
    int m_hintCap = 0;
    bool m_wraps = false;
};
