/*
 * Gives screen readers descriptions of the installer's custom widgets. Factory maps a widget's
 * class name to one of five QAccessibleWidget subclasses. The progress bar exposes its value and
 * reads it as a percentage. Language rows act as checkable radio buttons that can be pressed, and
 * page dots are selectable page tabs named by their position. The banner is a graphic, and
 * borderless windows report as dialogs when modal. InstallUxAccessibility registers the factory
 * once, both at application start-up and from each page dot's constructor.
 */
#include "UxAccessible.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QCoreApplication>

#include "BorderlessWindow.h"
#include "LocalizedStrings.h"
#include "MultiLangItemView.h"
#include "PageIndicatorView.h"
#include "UxBannerItemView.h"
#include "UxProgressBar.h"

namespace {

class ProgressBarAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit ProgressBarAccessible(QWidget* widget)
      : QAccessibleWidget(widget, QAccessible::ProgressBar) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    // The static_cast adjusts the pointer to the value-interface base of this multiply inherited
    // object; returning plain `this` would point at the wrong base.
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QString text(QAccessible::Text t) const override {
    // The cast truncates toward zero, so a value of 42.7 reads as "42%".
    if (t == QAccessible::Value)
      return QStringLiteral("%1%").arg(static_cast<int>(bar()->doubleValue()));
    return QAccessibleWidget::text(t);
  }

  // The bar shows the download; nobody sets it from outside.
  void setCurrentValue(const QVariant& /*value*/) override {}
  QVariant currentValue() const override { return bar()->doubleValue(); }
  QVariant maximumValue() const override { return bar()->maxValue(); }
  QVariant minimumValue() const override { return bar()->minValue(); }
  QVariant minimumStepSize() const override { return 0.0; }

 private:
  // The cast holds only because Factory builds this class solely for widgets whose class name is
  // UxProgressBar; the same holds for each wrapper's accessor below.
  UxProgressBar* bar() const { return static_cast<UxProgressBar*>(widget()); }
};

class LanguageRowAccessible : public QAccessibleWidget {
 public:
  explicit LanguageRowAccessible(QWidget* widget)
      : QAccessibleWidget(widget, QAccessible::RadioButton) {}

  QString text(QAccessible::Text t) const override {
    // A name set on the widget wins; otherwise the row's own text names it.
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) return row()->text();
    return QAccessibleWidget::text(t);
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.checkable = true;
    // Checked follows the row's selection, so the selected language reads as the checked radio
    // button.
    state.checked = row()->isSelected();
    return state;
  }

  QStringList actionNames() const override {
    // Press is listed first, ahead of whatever actions the base class offers.
    return QStringList(pressAction()) + QAccessibleWidget::actionNames();
  }

  void doAction(const QString& actionName) override {
    if (actionName == pressAction()) {
      // Press is carried out by emitting the row's clicked signal, so whatever is connected to it
      // runs; other action names go to the base class.
      emit row()->clicked();
      return;
    }
    QAccessibleWidget::doAction(actionName);
  }

 private:
  MultiLangItemView* row() const { return static_cast<MultiLangItemView*>(widget()); }
};

class PageDotAccessible : public QAccessibleWidget {
 public:
  explicit PageDotAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::PageTab) {}

  QString text(QAccessible::Text t) const override {
    if (t != QAccessible::Name || !widget()->accessibleName().isEmpty()) {
      return QAccessibleWidget::text(t);
    }
    const QWidget* row = widget()->parentWidget();
    // The count is the number of dots directly under the dot's parent. For example, the third of
    // five dots passes 3 and 5 to the localized text, and a dot with no parent counts as 1 of 1.
    const auto count =
        row ? row->findChildren<PageIndicatorView*>(Qt::FindDirectChildrenOnly).size()
            : qsizetype{1};
    return UxLocalized(QStringLiteral("A11y_BannerPage")).arg(dot()->itemIndex() + 1).arg(count);
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.selectable = true;
    state.selected = dot()->isSelected();
    return state;
  }

 private:
  PageIndicatorView* dot() const { return static_cast<PageIndicatorView*>(widget()); }
};

class BannerAccessible : public QAccessibleWidget {
 public:
  explicit BannerAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Graphic) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
      // Without an explicit name, the banner is named by the localized "A11y_Banner" string.
      return UxLocalized(QStringLiteral("A11y_Banner"));
    }
    return QAccessibleWidget::text(t);
  }
};

class WindowAccessible : public QAccessibleWidget {
 public:
  explicit WindowAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Window) {}

  QAccessible::Role role() const override {
    // The installer's dialogs and the language box are borderless windows shown modally.
    return widget()->isModal() || widget()->windowModality() != Qt::NonModal ? QAccessible::Dialog
                                                                             : QAccessible::Window;
  }
};

QAccessibleInterface* Factory(const QString& className, QObject* object) {
  // Null objects and non-widgets get nullptr, which leaves Qt to use its default description.
  if (!object || !object->isWidgetType()) return nullptr;
  auto* widget = static_cast<QWidget*>(object);
  if (className == QLatin1String("UxProgressBar")) return new ProgressBarAccessible(widget);
  if (className == QLatin1String("MultiLangItemView")) return new LanguageRowAccessible(widget);
  if (className == QLatin1String("PageIndicatorView")) return new PageDotAccessible(widget);
  if (className == QLatin1String("UxBannerItemView")) return new BannerAccessible(widget);
  // Any other class name returns nullptr, so only these five classes get custom descriptions.
  if (className == QLatin1String("BorderlessWindow")) return new WindowAccessible(widget);
  return nullptr;
}

}  // namespace

void InstallUxAccessibility() {
  // The function-local static is initialized only once, even across threads, so repeated calls
  // install the factory a single time.
  static const bool installed = [] {
    QAccessible::installFactory(Factory);
    return true;
  }();
  (void)installed;
}

// Qt keeps the first description it makes of a widget, and a widget may be described while it
// is still being made; so the factory goes in as the application object is made, before any
// control exists.
Q_COREAPP_STARTUP_FUNCTION(InstallUxAccessibility)
