#pragma once

#include <QImage>
#include <QWidget>

// Shows one banner image filling the whole view: scaled to cover it, centred, cropped at the
// edges that do not fit, so banners of any shape fill the area without bars.
//
// Lives on the GUI thread.
class UxBannerImageView : public QWidget {
  Q_OBJECT

 public:
  explicit UxBannerImageView(QWidget* parent = nullptr);

  void setImage(const QImage& image);
  const QImage& image() const { return image_; }

  // Where an image of `imageSize` lands to cover `bounds`.
  static QRectF CoverRect(const QSizeF& imageSize, const QRectF& bounds);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
};
