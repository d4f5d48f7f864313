#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// One downloaded banner file, as the host bridge hands it to the carousel.
struct UxBannerResItem {
  QString path;   // local file of the downloaded banner
  QString url;    // where it was downloaded from
  int index = 0;  // position in the configured banner list, counting accepted entries only
};

using UxBannerResList = QList<UxBannerResItem>;

Q_DECLARE_METATYPE(UxBannerResItem)
