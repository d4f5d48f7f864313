#pragma once

#include <QColor>
#include <QPushButton>

#include "UxFocusRing.h"

// A push button drawn in the installer's flat dark style: a rounded fill and a centred title,
// each with its own colour for the normal, pressed and disabled states.
//
// The colours and the corner radius are plain properties, set by the page or layout that owns
// the button; a radius changed after creation shows from the next repaint. Hovering only shows
// the pointing-hand cursor: the states that change colour are pressed and disabled.
//
// Lives on the GUI thread.
class UxButton : public QPushButton {
  Q_OBJECT
  Q_PROPERTY(int cornerRadius READ cornerRadius WRITE setCornerRadius)
  Q_PROPERTY(
      QColor backgroundNormalColor MEMBER backgroundNormalColor_ WRITE setBackgroundNormalColor)
  Q_PROPERTY(QColor backgroundHighlightColor MEMBER backgroundHighlightColor_ WRITE
                 setBackgroundHighlightColor)
  Q_PROPERTY(QColor backgroundDisabledColor MEMBER backgroundDisabledColor_ WRITE
                 setBackgroundDisabledColor)
  Q_PROPERTY(QColor normalTitleColor MEMBER normalTitleColor_ WRITE setNormalTitleColor)
  Q_PROPERTY(
      QColor highlightedTitleColor MEMBER highlightedTitleColor_ WRITE setHighlightedTitleColor)
  Q_PROPERTY(QColor disableTitleColor MEMBER disableTitleColor_ WRITE setDisableTitleColor)

 public:
  explicit UxButton(QWidget* parent = nullptr);
  explicit UxButton(const QString& title, QWidget* parent = nullptr);

  int cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(int radius);

  void setBackgroundNormalColor(const QColor& color);
  void setBackgroundHighlightColor(const QColor& color);
  void setBackgroundDisabledColor(const QColor& color);
  void setNormalTitleColor(const QColor& color);
  void setHighlightedTitleColor(const QColor& color);
  void setDisableTitleColor(const QColor& color);

  // The colours the next repaint uses, chosen from the button's enabled and pressed state.
  QColor currentBackgroundColor() const;
  QColor currentTitleColor() const;

  // The focus ring shows: the button holds focus the keyboard gave it.
  bool focusRingVisible() const { return focusRing_.isVisible(*this); }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void customInit();
  void updateCursor();
  const QColor& pick(const QColor& normal, const QColor& pressed, const QColor& disabled) const;

  int cornerRadius_ = 4;
  QColor backgroundNormalColor_;
  QColor backgroundHighlightColor_;
  QColor backgroundDisabledColor_;
  QColor normalTitleColor_;
  QColor highlightedTitleColor_;
  QColor disableTitleColor_;
  UxFocusRing focusRing_;
};
