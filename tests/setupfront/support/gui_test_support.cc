/*
 * Helpers for the GUI tests. They capture Qt log messages, wait on the event loop, type keys, save
 * screenshots and paint a banner picture. They also assemble a small Motion-JPEG MP4 file byte by
 * byte. WriteTestVideo first encodes its frames with JpegFrame. It then nests Box and FullBox
 * records, whose sizes are written big-endian by Put16 and Put32, into the ftyp, mdat and moov
 * boxes, and writes them in that order.
 */
#include "gui_test_support.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTest>
#include <QtEndian>

namespace setupfront_test {

namespace {

// Qt's handler is a plain function pointer and cannot carry an object, so Handle reaches the
// capture constructed most recently through this pointer.
LogCapture* g_capture = nullptr;

void Put32(QByteArray& out, quint32 value) {
  char bytes[4];
  qToBigEndian(value, bytes);
  out.append(bytes, 4);
}

void Put16(QByteArray& out, quint16 value) {
  char bytes[2];
  qToBigEndian(value, bytes);
  out.append(bytes, 2);
}

// The 32-bit size counts the 8-byte header too; a 20-byte payload gives a box of size 28.
QByteArray Box(const char* type, const QByteArray& payload) {
  QByteArray out;
  Put32(out, static_cast<quint32>(8 + payload.size()));
  out.append(type, 4);
  out.append(payload);
  return out;
}

// A full box starts its body with a 4-byte version and flags word, then the payload.
QByteArray FullBox(const char* type, quint32 versionAndFlags, const QByteArray& payload) {
  QByteArray body;
  Put32(body, versionAndFlags);
  body.append(payload);
  return Box(type, body);
}

// Nine 32-bit fixed-point values written in order; the two MP4 headers that take a matrix use this
// one.
QByteArray UnityMatrix() {
  QByteArray out;
  for (quint32 value : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) Put32(out, value);
  return out;
}

QByteArray JpegFrame(const QSize& size, int index, int count) {
  QImage image(size, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient gradient(0, 0, size.width(), size.height());
  // Each frame's hue moves along the sequence. With count 10, frame 0 starts at 180 and frame 5 at
  // 240; qMax keeps a count of 0 from dividing by zero.
  const int hue = 180 + index * 120 / qMax(1, count);
  gradient.setColorAt(0, QColor::fromHsv(hue % 360, 200, 90));
  gradient.setColorAt(1, QColor::fromHsv((hue + 60) % 360, 230, 210));
  painter.fillRect(image.rect(), gradient);
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", 85);
  return bytes;
}

}  // namespace

// Installs Handle and keeps the handler it replaces, so the destructor can put that one back.
LogCapture::LogCapture() : previous_(qInstallMessageHandler(&LogCapture::Handle)) {
  g_capture = this;
}

LogCapture::~LogCapture() {
  qInstallMessageHandler(previous_);
  g_capture = nullptr;
}

void LogCapture::Handle(QtMsgType /*type*/, const QMessageLogContext& /*context*/,
                        const QString& message) {
  // Message type and context are ignored, so messages of every type are kept as plain text.
  if (g_capture) g_capture->lines_.append(message);
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
  return QTest::qWaitFor(condition, timeoutMs);
}

bool WaitForActive(QWidget* window) {
  window->activateWindow();
  return WaitUntil([window] { return QApplication::activeWindow() == window; });
}

void TypeKey(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers) {
  // keyClick goes to the focus widget, as a real key press would, or to the window when nothing
  // has focus.
  QWidget* target = window->focusWidget() ? window->focusWidget() : window;
  QTest::keyClick(target, key, modifiers);
}

QString SaveScreenshot(const QImage& image, const QString& name) {
  // The directory comes from a build-time macro and is created if it does not exist yet.
  const QString dir = QStringLiteral(SETUPFRONT_SCREENSHOT_DIR);
  QDir().mkpath(dir);
  const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
  image.save(path);
  return path;
}

QImage MakeBannerImage(const QSize& size, const QColor& accent, const QString& headline,
                       const QString& subline) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient base(0, 0, size.width(), size.height());
  base.setColorAt(0, QColor(18, 18, 22));
  base.setColorAt(1, accent.darker(420));
  painter.fillRect(image.rect(), base);

  // Sizes are fractions of the image, so the layout scales. At 640x360 the glow is centred at
  // (499.2, 126) with radius 352.
  QRadialGradient glow(size.width() * 0.78, size.height() * 0.35, size.width() * 0.55);
  QColor bright = accent;
  bright.setAlpha(150);
  glow.setColorAt(0, bright);
  glow.setColorAt(1, Qt::transparent);
  painter.fillRect(image.rect(), glow);

  painter.setPen(Qt::NoPen);
  // Four rings grow from 0.30 to 0.72 of the height (108 to 259.2 px at height 360), and their
  // alpha falls from 36 to 18.
  for (int i = 0; i < 4; ++i) {
    QColor ring = accent.lighter(110 + i * 15);
    ring.setAlpha(36 - i * 6);
    painter.setBrush(ring);
    const qreal radius = size.height() * (0.30 + i * 0.14);
    painter.drawEllipse(QPointF(size.width() * 0.80, size.height() * 0.42), radius, radius);
  }

  const qreal left = size.width() * 0.075;
  QFont title;
  title.setPixelSize(qRound(size.height() * 0.085));
  title.setWeight(QFont::Bold);
  painter.setFont(title);
  painter.setPen(QColor(246, 246, 248));
  painter.drawText(QRectF(left, size.height() * 0.34, size.width() * 0.85, size.height() * 0.2),
                   Qt::AlignLeft | Qt::AlignVCenter, headline);
  QFont body;
  body.setPixelSize(qRound(size.height() * 0.05));
  painter.setFont(body);
  painter.setPen(QColor(200, 200, 208));
  painter.drawText(QRectF(left, size.height() * 0.54, size.width() * 0.85, size.height() * 0.12),
                   Qt::AlignLeft | Qt::AlignVCenter, subline);

  QPainterPath pill;
  // The pill is 0.4 by 0.1 of the height (144 by 36 px at height 360), and a corner radius of half
  // its height makes the ends round.
  const QRectF pillRect(left, size.height() * 0.72, size.height() * 0.4, size.height() * 0.1);
  pill.addRoundedRect(pillRect, pillRect.height() / 2, pillRect.height() / 2);
  painter.fillPath(pill, accent);
  painter.setPen(QColor(10, 24, 26));
  body.setWeight(QFont::DemiBold);
  body.setPixelSize(qRound(size.height() * 0.042));
  painter.setFont(body);
  painter.drawText(pillRect, Qt::AlignCenter, QStringLiteral("Learn more"));
  return image;
}

bool WriteTestVideo(const QString& path, const QSize& size, int frames, int fps) {
  QList<QByteArray> samples;
  for (int i = 0; i < frames; ++i) samples.append(JpegFrame(size, i, frames));

  // The brand, minor version and compatible brands make a 20-byte payload, so ftyp is 28 bytes
  // long.
  QByteArray ftypPayload("isom", 4);
  Put32(ftypPayload, 0x200);
  ftypPayload.append("isomiso2mp41", 12);
  const QByteArray ftyp = Box("ftyp", ftypPayload);
  QByteArray mdatPayload;
  for (const QByteArray& sample : samples) mdatPayload.append(sample);
  const QByteArray mdat = Box("mdat", mdatPayload);
  // Samples sit right after ftyp and the 8-byte mdat header, so the only chunk starts at 28 + 8 =
  // 36. This holds only because mdat is written directly after ftyp.
  const quint32 chunkOffset = static_cast<quint32>(ftyp.size() + 8);

  const quint32 timescale = 1000;
  // With 1000 ticks per second, 25 fps gives 40 ticks per frame, and 50 frames last 2000. Integer
  // division truncates, so 30 fps gives 33.
  const quint32 delta = timescale / static_cast<quint32>(fps);
  const quint32 duration = delta * static_cast<quint32>(frames);
  const auto width = static_cast<quint16>(size.width());
  const auto height = static_cast<quint16>(size.height());

  QByteArray mvhd;
  Put32(mvhd, 0);
  Put32(mvhd, 0);
  Put32(mvhd, timescale);
  Put32(mvhd, duration);
  Put32(mvhd, 0x10000);
  Put16(mvhd, 0x100);
  mvhd.append(QByteArray(10, 0));
  mvhd.append(UnityMatrix());
  mvhd.append(QByteArray(24, 0));
  // The next free track ID; the single track uses ID 1 in tkhd.
  Put32(mvhd, 2);

  QByteArray tkhd;
  Put32(tkhd, 0);
  Put32(tkhd, 0);
  Put32(tkhd, 1);
  Put32(tkhd, 0);
  Put32(tkhd, duration);
  tkhd.append(QByteArray(16, 0));
  tkhd.append(UnityMatrix());
  // Width and height are written as 16.16 fixed-point numbers, whole pixels shifted into the upper
  // half.
  Put32(tkhd, static_cast<quint32>(width) << 16);
  Put32(tkhd, static_cast<quint32>(height) << 16);

  QByteArray mdhd;
  Put32(mdhd, 0);
  Put32(mdhd, 0);
  Put32(mdhd, timescale);
  Put32(mdhd, duration);
  Put16(mdhd, 0x55c4);  // "und"
  Put16(mdhd, 0);

  QByteArray hdlr;
  Put32(hdlr, 0);
  hdlr.append("vide", 4);
  hdlr.append(QByteArray(12, 0));
  // The length 13 includes the string's terminating zero byte.
  hdlr.append("VideoHandler", 13);

  QByteArray vmhd(8, 0);
  QByteArray dref;
  Put32(dref, 1);
  dref.append(FullBox("url ", 1, {}));

  QByteArray entry(6, 0);
  Put16(entry, 1);
  entry.append(QByteArray(16, 0));
  Put16(entry, width);
  Put16(entry, height);
  Put32(entry, 0x480000);
  Put32(entry, 0x480000);
  Put32(entry, 0);
  Put16(entry, 1);
  entry.append(QByteArray(32, 0));
  Put16(entry, 0x18);
  Put16(entry, 0xffff);
  QByteArray stsd;
  Put32(stsd, 1);
  stsd.append(Box("jpeg", entry));

  // One run covers every frame, all frames lasting delta ticks.
  QByteArray stts;
  Put32(stts, 1);
  Put32(stts, static_cast<quint32>(frames));
  Put32(stts, delta);
  // One entry puts all frames into chunk 1 with sample description 1, so the one stco offset
  // locates them all.
  QByteArray stsc;
  Put32(stsc, 1);
  Put32(stsc, 1);
  Put32(stsc, static_cast<quint32>(frames));
  Put32(stsc, 1);
  QByteArray stsz;
  // A default sample size of 0 means each frame's own size follows, in the same order as the mdat
  // bytes.
  Put32(stsz, 0);
  Put32(stsz, static_cast<quint32>(frames));
  for (const QByteArray& sample : samples) Put32(stsz, static_cast<quint32>(sample.size()));
  QByteArray stco;
  Put32(stco, 1);
  Put32(stco, chunkOffset);

  const QByteArray stbl =
      Box("stbl", FullBox("stsd", 0, stsd) + FullBox("stts", 0, stts) + FullBox("stsc", 0, stsc) +
                      FullBox("stsz", 0, stsz) + FullBox("stco", 0, stco));
  const QByteArray minf =
      Box("minf", FullBox("vmhd", 1, vmhd) + Box("dinf", FullBox("dref", 0, dref)) + stbl);
  const QByteArray mdia = Box("mdia", FullBox("mdhd", 0, mdhd) + FullBox("hdlr", 0, hdlr) + minf);
  const QByteArray trak = Box("trak", FullBox("tkhd", 3, tkhd) + mdia);
  const QByteArray moov = Box("moov", FullBox("mvhd", 0, mvhd) + trak);

  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  // The order must match chunkOffset, which assumes mdat follows ftyp directly.
  const QByteArray all = ftyp + mdat + moov;
  return file.write(all) == all.size();
}

QColor PixelAt(const QImage& image, const QPoint& point) {
  // Converting to non-premultiplied ARGB32 means pixelColor reports colour and alpha straight, not
  // scaled by alpha.
  return image.convertToFormat(QImage::Format_ARGB32).pixelColor(point);
}

}  // namespace setupfront_test
