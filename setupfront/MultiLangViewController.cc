/*
 * Builds the language box's panel: a title, a scrolling list with one row per entry of
 * MultiLangItemInfo::AllLanguages, and Cancel and Save buttons, over rounded layers. On load it
 * preselects the row matching the user's first preferred language. Every selection goes through
 * selectRow, which repaints the rows, scrolls and reports to the delegate. Keys reach the
 * selection both through the scroll view's event filter and through keyPressEvent. Save writes the
 * chosen language's number to the keychain, Cancel writes the preselected default's, and either
 * then ends the sheet.
 */
#include "MultiLangViewController.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <string>

#include "LocalizedStrings.h"
#include "MainWindowViewDelegateForMultiLangBox.h"
#include "MultiLangItemView.h"
#include "MultiLangKeychainStore.h"
#include "UxBorderView.h"
#include "UxButton.h"
#include "UxLog.h"
#include "UxOverlayScrollView.h"
#include "UxSheet.h"
#include "UxTheme.h"
#include "platform/preferred_languages.h"

namespace {

const QColor kViewColor(41, 41, 45);
const QColor kContentColor(27, 27, 28);
const QColor kListColor(18, 18, 18);
const QColor kInnerBorderColor(58, 58, 61);
constexpr qreal kCornerRadius = 10;
constexpr qreal kListCornerRadius = 8;
constexpr int kMargin = 24;
constexpr int kHeaderHeight = 52;
constexpr int kListInset = 6;
// The list frame is sized to show this many rows at once; the other rows need scrolling.
constexpr int kVisibleRows = 10;

// A default font with a pixel size, so text keeps its size whatever the screen's point scaling.
QFont SystemFont(int pixelSize, QFont::Weight weight = QFont::Normal) {
  QFont font;
  font.setPixelSize(pixelSize);
  font.setWeight(weight);
  return font;
}

// Primary is the filled theme-coloured Save button, the other is the secondary Cancel look; every
// colour comes from the theme by name.
void StyleButton(UxButton* button, bool primary) {
  button->setFont(SystemFont(13, QFont::Medium));
  button->setCornerRadius(6);
  button->setMinimumSize(88, 30);
  const auto color = [](const char* name) { return UxTheme::NamedColor(QLatin1String(name)); };
  if (primary) {
    button->setBackgroundNormalColor(color("ThemeColor"));
    button->setBackgroundHighlightColor(color("ThemeColorPressed"));
    button->setBackgroundDisabledColor(color("ThemeColorDisabled"));
    button->setNormalTitleColor(color("ButtonTitleColor"));
    button->setHighlightedTitleColor(color("ButtonTitleColorPressed"));
    button->setDisableTitleColor(color("ButtonTitleColorDisabled"));
  } else {
    button->setBackgroundNormalColor(color("SecondaryButtonColor"));
    button->setBackgroundHighlightColor(color("SecondaryButtonColorPressed"));
    button->setBackgroundDisabledColor(color("SecondaryButtonColorDisabled"));
    button->setNormalTitleColor(color("TextPrimaryColor"));
    button->setHighlightedTitleColor(color("TextSecondaryColor"));
    button->setDisableTitleColor(color("SecondaryButtonTitleColorDisabled"));
  }
}

// A plain panel filled with one colour, optionally rounded.
class FilledView : public QWidget {
 public:
  // Used for the list's field, whose radius is 8.
  FilledView(const QColor& color, qreal radius, QWidget* parent = nullptr)
      : QWidget(parent), color_(color), radius_(radius) {}

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius_, radius_);
    painter.fillPath(path, color_);
  }

 private:
  QColor color_;
  qreal radius_;
};

}  // namespace

// The rounded field the list sits in; it draws the list's focus ring along its edge, in the
// margin around the list.
class MultiLangListFrame : public FilledView {
 public:
  using FilledView::FilledView;

  void setFocusRingVisible(bool visible) {
    // Skips the repaint when nothing changes, since focus events arrive repeatedly.
    if (visible == ringVisible_) return;
    ringVisible_ = visible;
    update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    // The ring is drawn after the fill, so it lies on top of it.
    FilledView::paintEvent(event);
    if (!ringVisible_) return;
    QPainter painter(this);
    UxTheme::DrawFocusRing(painter, QRectF(rect()), kListCornerRadius);
  }

 private:
  bool ringVisible_ = false;
};

namespace {

// The content area: the part of the panel below the title, darker, with the panel's rounded
// bottom corners.
class ContentView : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  // The top corners stay square where the content meets the header; only the bottom ones follow
  // the panel's 10-pixel radius, curved with quadratic segments.
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    QPainterPath path;
    path.moveTo(r.topLeft());
    path.lineTo(r.topRight());
    path.lineTo(r.right(), r.bottom() - kCornerRadius);
    path.quadTo(r.bottomRight(), QPointF(r.right() - kCornerRadius, r.bottom()));
    path.lineTo(r.left() + kCornerRadius, r.bottom());
    path.quadTo(r.bottomLeft(), QPointF(r.left(), r.bottom() - kCornerRadius));
    path.closeSubpath();
    painter.fillPath(path, kContentColor);
  }
};

}  // namespace

MultiLangViewController::MultiLangViewController(MainWindowViewDelegateForMultiLangBox* delegate,
                                                 const QString& appPath, QWidget* parent)
    : QWidget(parent), mainWindowViewMultiLangDelegate_(delegate), appPath_(appPath) {
  setObjectName(QStringLiteral("MultiLangViewController"));
  // The widget paints only its rounded panel, so outside the corners the borderless window stays
  // see-through.
  setAttribute(Qt::WA_TranslucentBackground);
  // The layout must exist before viewDidLoad fills the list and raises the borders.
  buildLayout();
  viewDidLoad();
}

void MultiLangViewController::buildLayout() {
  titleText_ = new QLabel;
  titleText_->setObjectName(QStringLiteral("titleText"));
  titleText_->setFont(SystemFont(15, QFont::DemiBold));
  QPalette palette = titleText_->palette();
  palette.setColor(QPalette::WindowText, UxTheme::NamedColor(QStringLiteral("TextPrimaryColor")));
  titleText_->setPalette(palette);
  titleText_->setFixedHeight(kHeaderHeight);
  titleText_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  tableView_ = new QWidget;
  tableView_->setObjectName(QStringLiteral("tableView"));
  tableView_->setAutoFillBackground(false);
  // Rows are stacked by this layout; viewDidLoad finds it again through tableView_->layout().
  auto* rows = new QVBoxLayout(tableView_);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(kRowSpacing);

  auto* listFrame = new MultiLangListFrame(kListColor, kListCornerRadius);
  listFrame_ = listFrame;
  scrollView_ = new UxOverlayScrollView(listFrame);
  scrollView_->setObjectName(QStringLiteral("scrollView"));
  scrollView_->setFocusPolicy(Qt::StrongFocus);
  scrollView_->setAccessibleName(UxLocalized(QStringLiteral("A11y_LanguageList")));
  // The filter lets the list's keys change the selection and tracks focus for the ring.
  scrollView_->installEventFilter(this);
  scrollView_->viewport()->setAutoFillBackground(false);
  scrollView_->setStyleSheet(QStringLiteral("background: transparent;"));
  scrollView_->setWidget(tableView_);
  auto* frameLayout = new QVBoxLayout(listFrame);
  frameLayout->setContentsMargins(kListInset, kListInset, kListInset, kListInset);
  frameLayout->addWidget(scrollView_);
  // Width: a 320-pixel row plus 6 on each side gives 332. Height: 10 rows, the 9 gaps between them
  // and the insets, so exactly ten rows show.
  listFrame->setFixedSize(
      MultiLangItemView::kWidth + 2 * kListInset,
      kVisibleRows * kRowHeight + (kVisibleRows - 1) * kRowSpacing + 2 * kListInset);

  btnSave_ = new UxButton;
  btnSave_->setObjectName(QStringLiteral("btnSave"));
  StyleButton(btnSave_, true);
  connect(btnSave_, &UxButton::clicked, this, &MultiLangViewController::saveBtn);
  btnCancel_ = new UxButton;
  btnCancel_->setObjectName(QStringLiteral("btnCancel"));
  StyleButton(btnCancel_, false);
  connect(btnCancel_, &UxButton::clicked, this, &MultiLangViewController::cancelBtn);

  auto* buttonRow = new QHBoxLayout;
  buttonRow->setSpacing(10);
  buttonRow->addStretch(1);
  buttonRow->addWidget(btnCancel_);
  buttonRow->addWidget(btnSave_);

  mainContentView_ = new ContentView;
  mainContentView_->setObjectName(QStringLiteral("mainContentView"));
  auto* content = new QVBoxLayout(mainContentView_);
  content->setContentsMargins(kMargin, 20, kMargin, 20);
  content->setSpacing(20);
  content->addWidget(listFrame, 0, Qt::AlignHCenter);
  content->addLayout(buttonRow);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(kMargin, 0, kMargin, 0);
  header->addWidget(titleText_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addLayout(header);
  layout->addWidget(mainContentView_);

  // The list first, then the buttons as the row reads (once they all belong to this view).
  setTabOrder(scrollView_, btnCancel_);
  setTabOrder(btnCancel_, btnSave_);

  // Made last so they sit above the header and content added earlier.
  bkView_ = new UxBorderView(Qt::black, kCornerRadius, this);
  bkView_->setObjectName(QStringLiteral("bkView"));
  // One pixel smaller in radius because resizeEvent insets it by one pixel inside the black
  // outline.
  innerBorder_ = new UxBorderView(kInnerBorderColor, kCornerRadius - 1, this);
}

void MultiLangViewController::viewDidLoad() {
  btnSave_->setText(UxLocalized(QStringLiteral("BtnText_Save")));
  btnCancel_->setText(UxLocalized(QStringLiteral("CheckInstalledMsgBtnCancel")));
  titleText_->setText(UxLocalized(QStringLiteral("MultiLangBoxTitle")));

  // A copy of the static list; from here on a row index is an index into items_.
  items_ = MultiLangItemInfo::AllLanguages();
  auto* rows = static_cast<QVBoxLayout*>(tableView_->layout());
  for (int row = 0; row < items_.size(); ++row) {
    const MultiLangItemInfo& item = items_.at(row);
    auto* view = new MultiLangItemView(item.languageStr());
    view->setText(item.languageStr());
    // Each row captures its own index, so clicks select by position, not by name.
    connect(view, &MultiLangItemView::clicked, this, [this, row] { selectRow(row); });
    rows->addWidget(view);
    rows_.append(view);
  }
  // Raised again so the borders stay above everything built so far.
  bkView_->raise();
  innerBorder_->raise();

  const std::vector<std::string> languages = platform::PreferredLanguages();
  const QString language =
      languages.empty() ? QString() : QString::fromStdString(languages.front());
  UxLog(language);
  // For example "fr-CA" gives 8.
  defualtType_ = getLanguageType(language);

  // Every number getLanguageType can return belongs to some entry, so one row is always
  // preselected, and the delegate hears of it through selectRow.
  for (int row = 0; row < items_.size(); ++row) {
    if (items_.at(row).type() == defualtType_) {
      selectRow(row);
      break;
    }
  }
}

// Order matters where one needle is inside another: "fil" comes before "fi", so "fil-PH" gives 6
// while "fi-FI" reaches "fi" and gives 12. A tag matching nothing, or empty, gives 0, English.
long MultiLangViewController::getLanguageType(const QString& language) {
  // A plain, case-sensitive substring test in this order; the first match decides. Tags come
  // as "fr-CA" or "zh-Hant-HK", so a region in capitals never passes for a language.
  static const struct {
    const char* needle;
    long type;
  } kRules[] = {
      {"zh-Hans", 1}, {"zh-Hant", 2}, {"cs", 11}, {"nl", 25}, {"en", 0},  {"fil", 6}, {"fi", 12},
      {"fr", 8},      {"de", 4},      {"el", 5},  {"hu", 14}, {"id", 9},  {"it", 7},  {"ja", 15},
      {"ko", 17},     {"ms", 21},     {"pl", 26}, {"pt", 19}, {"ro", 27}, {"ru", 22}, {"es", 3},
      {"sv", 28},     {"th", 18},     {"tr", 23}, {"vi", 20},
  };
  for (const auto& rule : kRules) {
    if (language.contains(QLatin1String(rule.needle))) return rule.type;
  }
  return 0;
}

MultiLangItemView* MultiLangViewController::itemView(long row) const {
  // Null for -1 or any row past the end, so callers can skip the repaint without checking.
  return row >= 0 && row < rows_.size() ? rows_.at(row) : nullptr;
}

void MultiLangViewController::selectRow(long row) {
  // Re-selecting the current row does nothing, so the delegate gets no duplicate report.
  if (row < 0 || row >= items_.size() || row == selectedRow_) return;
  selectedRow_ = row;
  tableViewSelectionDidChange();
}

void MultiLangViewController::tableViewSelectionDidChange() {
  UxLog(QStringLiteral("cur select: %1").arg(selectedRow_));
  // The old row is cleared before the new one is lit, so exactly one check mark shows.
  if (MultiLangItemView* previous = itemView(previousSelectedRow_)) previous->SetSelected(false);
  if (MultiLangItemView* current = itemView(selectedRow_)) current->SetSelected(true);
  scrollToSelectedRow();
  previousSelectedRow_ = selectedRow_;
  if (mainWindowViewMultiLangDelegate_) {
    // Ranks are 1-based: row 0 is reported as 1.
    mainWindowViewMultiLangDelegate_->reportItemSelect(items_.at(selectedRow_).typeStr(),
                                                       selectedRow_ + 1);
  }
}

void MultiLangViewController::saveBtn() {
  UxLog(QStringLiteral("[downloader] multi language box save btn."));
  // Stores before ending the sheet, so the keychain already holds the choice when the sheet's
  // completion handler runs.
  saveLanguageInfoToKeychain(true);
  endSheet(kSaveResult);
}

void MultiLangViewController::cancelBtn() {
  UxLog(QStringLiteral("[downloader] multi language box cancel btn."));
  // Reported before storing; the stored value is the preselected default, not the highlighted row.
  if (mainWindowViewMultiLangDelegate_) mainWindowViewMultiLangDelegate_->reportCancel();
  saveLanguageInfoToKeychain(false);
  endSheet(kCancelResult);
}

void MultiLangViewController::saveLanguageInfoToKeychain(bool save) {
  long value = defualtType_;
  // For example, with "de-DE" preferred the default is 4; picking Français and pressing Save
  // reports ("fr", false, 8) and stores 8, while Cancel stores 4.
  if (save && selectedRow_ >= 0) {
    const MultiLangItemInfo& item = items_.at(selectedRow_);
    value = item.type();
    if (mainWindowViewMultiLangDelegate_) {
      mainWindowViewMultiLangDelegate_->reportSave(item.typeStr(), item.type() == defualtType_,
                                                   selectedRow_ + 1);
    }
  }
  // Blocks while the keychain tool runs; the result is not checked here.
  MultiLangKeychainStore::Store(value, appPath_);
}

void MultiLangViewController::endSheet(int result) {
  QWidget* sheet = window();
  // Outside a sheet, as when the box is shown on its own, the buttons store but close nothing.
  if (UxSheet::ParentOf(sheet)) UxSheet::End(sheet, result);
}

void MultiLangViewController::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath panel;
  panel.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
  painter.fillPath(panel, kViewColor);
}

void MultiLangViewController::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  bkView_->setGeometry(rect());
  // The inner border lies one pixel inside the black outline on every side.
  innerBorder_->setGeometry(rect().adjusted(1, 1, -1, -1));
}

void MultiLangViewController::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The preselected row may lie below the fold; it can only be scrolled to once laid out.
  tasks_.post([this] { scrollToSelectedRow(); });
  // The arrow keys work at once; the ring waits until the user moves the focus with Tab.
  scrollView_->setFocus(Qt::OtherFocusReason);
}

bool MultiLangViewController::listFocusRingVisible() const {
  return listFocusRing_.isVisible(*scrollView_);
}

bool MultiLangViewController::moveSelectionByKey(int key) {
  // Example: with 25 rows, last is 24 and page is 9; from row 3 PageDown selects 12, and from row
  // 20 it would be 29, clamped to 24.
  const long last = numberOfRows() - 1;
  // A page is the rows in sight but one, so the row at the edge stays as a landmark.
  const long page = kVisibleRows - 1;
  long row = selectedRow_;
  switch (key) {
    case Qt::Key_Up:
      row -= 1;
      break;
    case Qt::Key_Down:
      row += 1;
      break;
    case Qt::Key_PageUp:
      row -= page;
      break;
    case Qt::Key_PageDown:
      row += page;
      break;
    case Qt::Key_Home:
      row = 0;
      break;
    case Qt::Key_End:
      row = last;
      break;
    default:
      return false;
  }
  // Clamping keeps Up at the top and Down at the bottom on the same row; selectRow then does
  // nothing.
  selectRow(std::clamp(row, 0L, last));
  return true;
}

void MultiLangViewController::keyPressEvent(QKeyEvent* event) {
  // Reached from the list and from buttons that left the key alone.
  if (!(event->modifiers() & ~Qt::KeypadModifier)) {
    if (moveSelectionByKey(event->key())) return;
    switch (event->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        // Return and Enter act as Save wherever in the panel the key lands unhandled.
        saveBtn();
        return;
      case Qt::Key_Escape:
        // As the box's close: the default language is kept.
        cancelBtn();
        return;
      default:
        break;
    }
  }
  QWidget::keyPressEvent(event);
}

bool MultiLangViewController::eventFilter(QObject* watched, QEvent* event) {
  // Events of other watched objects are passed on untouched.
  if (watched != scrollView_) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::FocusIn:
      // The ring helper decides from the focus reason whether the ring should show.
      listFocusRing_.focusIn(static_cast<QFocusEvent*>(event)->reason());
      listFrame_->setFocusRingVisible(listFocusRingVisible());
      break;
    case QEvent::FocusOut:
      listFocusRing_.focusOut(static_cast<QFocusEvent*>(event)->reason());
      // Leaving the list always hides the ring, whatever the reason.
      listFrame_->setFocusRingVisible(false);
      break;
    case QEvent::KeyPress: {
      // The list's keys move the selection instead of scrolling the list.
      auto* key = static_cast<QKeyEvent*>(event);
      // Returning true keeps the scroll area from scrolling on the same key.
      if (!(key->modifiers() & ~Qt::KeypadModifier) && moveSelectionByKey(key->key())) return true;
      break;
    }
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void MultiLangViewController::scrollToSelectedRow() {
  if (MultiLangItemView* current = itemView(selectedRow_)) {
    // The row-height margin keeps a neighbouring row in sight above and below the selected one.
    scrollView_->ensureWidgetVisible(current, 0, kRowHeight);
  }
}
