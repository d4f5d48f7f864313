/*
 * Assembles a minimal MP4 in memory. AddFrame JPEG-compresses each frame into samples_, and Save
 * joins them into one mdat box placed between an ftyp box and a moov box that describes a single
 * video track. MovieBox builds that description from the stored sample sizes, a fixed
 * 1000-per-second timescale and the offset of the first sample, so every AddFrame call must come
 * before Save. Put16 and Put32 write integers big-endian, and each box is a 32-bit size followed
 * by its four-letter type.
 */
#include "mjpeg_mp4_writer.h"

#include <QBuffer>
#include <QFile>

namespace {

// Time unit of both the movie and the media: a thousandth of a second.
constexpr quint32 kTimescale = 1000;

void Put16(QByteArray& out, quint16 value) {
  out.append(static_cast<char>(value >> 8));
  out.append(static_cast<char>(value & 0xff));
}

void Put32(QByteArray& out, quint32 value) {
  Put16(out, static_cast<quint16>(value >> 16));
  Put16(out, static_cast<quint16>(value & 0xffff));
}

QByteArray Box(const char type[5], const QByteArray& payload) {
  QByteArray box;
  // The size includes the 8-byte header itself, so an empty payload gives 8.
  Put32(box, static_cast<quint32>(8 + payload.size()));
  box.append(type, 4);
  return box + payload;
}

// A box whose payload starts with a version byte and 24 bits of flags.
QByteArray FullBox(const char type[5], quint32 flags, const QByteArray& payload) {
  QByteArray head;
  // The mask clears the top byte of this word, which is the version, so every full box here is
  // version 0.
  Put32(head, flags & 0xffffff);
  return Box(type, head + payload);
}

// The identity transformation, in 16.16 and 2.30 fixed point.
QByteArray IdentityMatrix() {
  QByteArray matrix;
  for (quint32 value : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) {
    Put32(matrix, value);
  }
  return matrix;
}

}  // namespace

bool MjpegMp4Writer::AddFrame(const QImage& frame, int quality) {
  // Frames of another size are stretched to fit, ignoring aspect ratio.
  const QImage scaled =
      frame.size() == QSize(width_, height_)
          ? frame
          : frame.scaled(width_, height_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  // A failed JPEG encode returns before anything is appended, leaving samples_ unchanged.
  if (!scaled.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPG", quality)) return false;
  samples_.append(jpeg);
  return true;
}

bool MjpegMp4Writer::Save(const QString& path) const {
  if (samples_.isEmpty()) return false;
  QByteArray brands("isom", 4);
  // Minor version, followed by the list of compatible brands.
  Put32(brands, 0x200);
  brands.append("isomiso2mp41", 12);
  const QByteArray ftyp = Box("ftyp", brands);
  QByteArray media;
  for (const QByteArray& sample : samples_) media.append(sample);
  // The samples follow the ftyp box and the mdat box's own 8-byte header.
  const QByteArray all =
      ftyp + Box("mdat", media) + MovieBox(static_cast<quint32>(ftyp.size() + 8));
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(all) == all.size();
}

QByteArray MjpegMp4Writer::MovieBox(quint32 media_offset) const {
  // Integer division: at 10 fps each frame lasts 100 units. A rate that does not divide 1000 is
  // truncated, so 30 fps gives 33.
  const quint32 frame_duration = kTimescale / static_cast<quint32>(fps_);
  const auto frames = static_cast<quint32>(samples_.size());
  // Twenty frames of 100 units give 2000 units, two seconds, the duration written into mvhd, tkhd
  // and mdhd.
  const quint32 duration = frame_duration * frames;

  QByteArray mvhd;
  Put32(mvhd, 0);  // Created.
  Put32(mvhd, 0);  // Modified.
  Put32(mvhd, kTimescale);
  Put32(mvhd, duration);
  Put32(mvhd, 0x10000);  // Rate 1.0.
  Put16(mvhd, 0x100);    // Volume 1.0.
  mvhd.append(QByteArray(10, 0));
  mvhd.append(IdentityMatrix());
  mvhd.append(QByteArray(24, 0));
  Put32(mvhd, 2);  // Next track id.

  QByteArray tkhd;
  Put32(tkhd, 0);
  Put32(tkhd, 0);
  Put32(tkhd, 1);  // Track id.
  Put32(tkhd, 0);
  Put32(tkhd, duration);
  tkhd.append(QByteArray(16, 0));  // Reserved, layer, group, volume, reserved.
  tkhd.append(IdentityMatrix());
  Put32(tkhd, static_cast<quint32>(width_) << 16);
  Put32(tkhd, static_cast<quint32>(height_) << 16);

  QByteArray mdhd;
  Put32(mdhd, 0);
  Put32(mdhd, 0);
  Put32(mdhd, kTimescale);
  Put32(mdhd, duration);
  Put16(mdhd, 0x55c4);  // Language "und".
  Put16(mdhd, 0);

  QByteArray hdlr;
  Put32(hdlr, 0);
  hdlr.append("vide", 4);
  hdlr.append(QByteArray(12, 0));
  hdlr.append("VideoHandler", 13);  // With its terminating zero.

  QByteArray dref;
  Put32(dref, 1);
  dref.append(FullBox("url ", 1, {}));  // Flag 1: the media is in this file.

  // Six reserved zero bytes open every sample entry.
  QByteArray sample_entry(6, 0);
  Put16(sample_entry, 1);  // Data reference index.
  sample_entry.append(QByteArray(16, 0));
  Put16(sample_entry, static_cast<quint16>(width_));
  Put16(sample_entry, static_cast<quint16>(height_));
  Put32(sample_entry, 0x480000);  // 72 dpi.
  Put32(sample_entry, 0x480000);
  Put32(sample_entry, 0);
  Put16(sample_entry, 1);  // One frame per sample.
  sample_entry.append(QByteArray(32, 0));
  Put16(sample_entry, 0x18);  // Depth.
  Put16(sample_entry, 0xffff);
  QByteArray stsd;
  Put32(stsd, 1);
  stsd.append(Box("jpeg", sample_entry));

  // A single time-to-sample run, in which every frame lasts frame_duration.
  QByteArray stts;
  Put32(stts, 1);
  Put32(stts, frames);
  Put32(stts, frame_duration);
  QByteArray stsc;  // All samples in one chunk.
  Put32(stsc, 1);
  Put32(stsc, 1);
  Put32(stsc, frames);
  Put32(stsc, 1);
  QByteArray stsz;
  // A default size of 0 means the sizes differ, so one size per sample follows.
  Put32(stsz, 0);
  Put32(stsz, frames);
  for (const QByteArray& sample : samples_) Put32(stsz, static_cast<quint32>(sample.size()));
  QByteArray stco;
  Put32(stco, 1);
  // There is one chunk offset. Because the samples lie back to back in that one chunk, a reader
  // finds each sample by adding the sizes listed before it.
  Put32(stco, media_offset);

  const QByteArray stbl =
      Box("stbl", FullBox("stsd", 0, stsd) + FullBox("stts", 0, stts) + FullBox("stsc", 0, stsc) +
                      FullBox("stsz", 0, stsz) + FullBox("stco", 0, stco));
  const QByteArray minf = Box(
      "minf", FullBox("vmhd", 1, QByteArray(8, 0)) + Box("dinf", FullBox("dref", 0, dref)) + stbl);
  const QByteArray mdia = Box("mdia", FullBox("mdhd", 0, mdhd) + FullBox("hdlr", 0, hdlr) + minf);
  // tkhd flags 3 mark the track as enabled and as used in the movie.
  const QByteArray trak = Box("trak", FullBox("tkhd", 3, tkhd) + mdia);
  return Box("moov", FullBox("mvhd", 0, mvhd) + trak);
}
