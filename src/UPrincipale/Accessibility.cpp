// What a screen reader is shown of the main window: a frame, named by its caption, whose group
// boxes list only the controls a user can see, and lists named by their labels. The hidden helpers
// (the settings buffer, the clipboard field, the meter's start and stop buttons) are the program's
// own parts, not the user's.
#include "UPrincipale/UPrincipale.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QGroupBox>

namespace {

QList<QWidget*> shownChildren(QWidget* parent) {
    QList<QWidget*> out;
    for (QObject* o : parent->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w && !w->isWindow() && !w->isHidden())
            out << w;
    }
    return out;
}

// A widget of the main window whose hidden children stay out of the tree.
class ShownChildren : public QAccessibleWidget {
  public:
    ShownChildren(QWidget* w, QAccessible::Role role) : QAccessibleWidget(w, role) {}
    int childCount() const override { return int(shownChildren(widget()).size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<QWidget*> children = shownChildren(widget());
        return index >= 0 && index < children.size()
                   ? QAccessible::queryAccessibleInterface(children.at(index))
                   : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child ? int(shownChildren(widget()).indexOf(child->object())) : -1;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            if (auto* box = qobject_cast<QGroupBox*>(widget()))
                return box->title().trimmed();
        }
        return QAccessibleWidget::text(t);
    }
};

// A list named by its label, its choice as its value. The stock interface of an editable list
// names it by the text it shows, so a screen reader reads "Stereo" twice and never "Stereo :".
class NamedList : public QAccessibleWidget {
  public:
    explicit NamedList(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}
    QString text(QAccessible::Text t) const override {
        auto* box = static_cast<QComboBox*>(widget());
        if (t == QAccessible::Value)
            return box->currentText();
        if (t == QAccessible::Name && !box->accessibleName().isEmpty())
            return box->accessibleName();
        return QAccessibleWidget::text(t);
    }
    // The list's own edit line is how it shows its value, not a field of its own.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
};

QAccessibleInterface* factory(const QString& key, QObject* object) {
    auto* w = qobject_cast<QWidget*>(object);
    if (!w || !qobject_cast<TFormQuorvax*>(w->window()))
        return nullptr;
    if (key == QLatin1String("TFormQuorvax"))
        return new ShownChildren(w, QAccessible::Window);
    if (key == QLatin1String("QGroupBox"))
        return new ShownChildren(w, QAccessible::Grouping);
    if (key == QLatin1String("QComboBox"))
        return new NamedList(static_cast<QComboBox*>(w));
    return nullptr;
}

} // namespace

void InstallWindowAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}
