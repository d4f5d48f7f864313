// The installer program. The download flow that drives these pieces comes with the host
// bridge; until then the window shows them in place: the banner carousel (for the image and
// video files named on the command line), the progress bar and the cancel confirmation.
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

#include "BorderlessWindow.h"
#include "LocalizedStrings.h"
#include "MediaBackend.h"
#include "UxBannerResItem.h"
#include "UxButton.h"
#include "UxFakeNSAlertController.h"
#include "UxNoScrollBanner.h"
#include "UxProgressBar.h"
#include "UxSheet.h"
#include "UxTheme.h"

int main(int argc, char* argv[]) {
  PreferFfmpegMediaBackend();
  QApplication app(argc, argv);

  QWidget window;
  window.setWindowTitle(UxLocalized(QStringLiteral("QeAppTitle")));
  window.setAutoFillBackground(true);
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, QColor(41, 41, 45));
  palette.setColor(QPalette::WindowText, UxTheme::NamedColor(QStringLiteral("TextPrimaryColor")));
  window.setPalette(palette);

  UxBannerResList banners;
  const QStringList files = app.arguments().mid(1);
  for (int i = 0; i < files.size(); ++i) banners.append({files.at(i), QString(), i});
  UxNoScrollBanner banner;
  banner.initBannerRes(banners);
  banner.view()->setMinimumSize(640, 360);

  auto* progress = new UxProgressBar;
  progress->setDoubleValue(42);
  auto* stop = new UxButton(UxLocalized(QStringLiteral("CancelDownloadMsgBtnCancel")));

  UxFakeNSAlertController confirmation;
  QObject::connect(stop, &UxButton::clicked, [&] {
    confirmation.setContentStr(
        QString::asprintf(UxLocalized(QStringLiteral("CancelDownloadMsgHintText")).toUtf8(),
                          static_cast<int>(progress->doubleValue())));
    UxSheet::Begin(&window, confirmation.window(), [&](int code) {
      if (code == 2) window.close();
    });
  });

  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 24);
  layout->setSpacing(20);
  layout->addWidget(banner.view());
  auto* row = new QHBoxLayout;
  row->setContentsMargins(32, 0, 32, 0);
  row->setSpacing(16);
  row->addWidget(progress, 1);
  row->addWidget(stop);
  layout->addLayout(row);

  window.show();
  return app.exec();
}
