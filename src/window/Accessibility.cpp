// What a screen reader is shown of the main window: a frame, named by its caption, whose group
// boxes list only the controls a user can see, and lists named by their labels.
#include "window/MainWindow.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <algorithm>

namespace {

// The shown children in the order the eye reads them: rows from the top, each from the left.
// A row is what overlaps the height of its first control; the creation order (which decides
// what Enter finds first) is not the reading order.
QList<QWidget*> shownChildren(QWidget* parent) {
    QList<QWidget*> shown;
    for (QObject* o : parent->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w && !w->isWindow() && !w->isHidden())
            shown << w;
    }
    std::stable_sort(shown.begin(), shown.end(), [](const QWidget* a, const QWidget* b) {
        return a->geometry().center().y() < b->geometry().center().y();
    });
    QList<QWidget*> out;
    for (qsizetype row = 0; row < shown.size();) {
        const int bottom = shown[row]->geometry().bottom();
        qsizetype end = row + 1;
        while (end < shown.size() && shown[end]->geometry().top() <= bottom)
            ++end;
        std::stable_sort(shown.begin() + row, shown.begin() + end,
                         [](const QWidget* a, const QWidget* b) { return a->x() < b->x(); });
        out.append(shown.mid(row, end - row));
        row = end;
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
// Its children are those a reader of the accessibility bus looks for in a list: its entries (the
// popup's list, shown while it is open) and the edit line that holds its current value.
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
    int childCount() const override { return int(parts().size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<QWidget*> p = parts();
        return index >= 0 && index < p.size() ? QAccessible::queryAccessibleInterface(p.at(index))
                                              : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child ? int(parts().indexOf(child->object())) : -1;
    }

  private:
    QList<QWidget*> parts() const {
        auto* box = static_cast<QComboBox*>(widget());
        QList<QWidget*> out;
        if (box->view())
            out << box->view();
        if (box->lineEdit())
            out << box->lineEdit();
        return out;
    }
};

QAccessibleInterface* factory(const QString& key, QObject* object) {
    auto* w = qobject_cast<QWidget*>(object);
    if (!w || !qobject_cast<MainWindow*>(w->window()))
        return nullptr;
    if (key == QLatin1String("MainWindow"))
        return new ShownChildren(w, QAccessible::Window);
    // The window's client area under the menu bar, which holds the groups.
    if (key == QLatin1String("QWidget") && w->parentWidget() == w->window())
        return new ShownChildren(w, QAccessible::Client);
    // Without the take clock while no take runs.
    if (key == QLatin1String("StatusBar"))
        return new ShownChildren(w, QAccessible::StatusBar);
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
