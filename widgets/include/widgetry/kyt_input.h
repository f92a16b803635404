// KytInput: a caption and a line edit bound to one text value.
#pragma once

#include <widgetry/kyt_view.h>

#include <QLineEdit>
#include <QPointer>

namespace Kyt {

// Only the user's edits are written back (each as DataChangeModify of the
// view's full id); refreshes from data are not reported. An edit of a number
// is written only when the text is a number that fits the stored value's
// type, and an entry that ends as no such number is refused whole (the value
// from before the edit is written back). Once editing ends the edit shows
// the stored value.
class WIDGETRY_EXPORT KytInput : public KytViewImpl {
    Q_OBJECT

public:
    KytInput();
    KytInput(const KytInput& other);
    ~KytInput() override;

    void InitSelf(const QJsonObject& descriptor) override;
    bool UpdateViewSelf(const QString& id) override;

    QLineEdit* Edit() const { return m_edit; }

    // Goes on with the edit under way in from, the input on the same data
    // that this one replaces in a rebuilt form (a tree that the application
    // rebuilds on every change): the text as typed and the cursor, where the
    // text still stands for the stored value (as typed: "-0", "1.", or an
    // entry that is no number yet), and the value the edit began from, so
    // that an entry that ends as no number is still refused whole. False,
    // taking nothing over, when from had no edit under way, stands for other
    // data, or its value was changed elsewhere meanwhile.
    bool ContinueEdit(const KytInput& from);

private:
    // A tree that rebuilds itself ends the edit of an input it lets go of.
    friend class KytTreeWidget;

    void OnTextEdited(const QString& text);
    // Ends the edit, as the user leaving the field does.
    void ShowStored();

    QPointer<QLineEdit> m_edit;
    bool m_editing = false; // the user has typed since editing last ended
    QVariant m_before;      // the value when the user began typing
    QVariant m_written;     // the value of the last text written, in its own type
};

} // namespace Kyt

Q_DECLARE_METATYPE(Kyt::KytInput)
