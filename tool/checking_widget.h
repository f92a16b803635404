// CheckingWidget: the first page. Shows the check's progress or result, the
// offered and the installed version, the release notes, and the buttons to
// update (once a version that can be installed is offered), skip the version,
// cancel a check under way, retry a failed check or leave.
#pragma once

#include "ui_controller.h"

#include <QWidget>

class QBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace Kyt
{

class CheckingWidget : public QWidget
{
    Q_OBJECT
public:
    explicit CheckingWidget(QWidget* parent = nullptr);

    //! Adds a New Features section read from the release notes at path.
    void OnNewFeatureInfo(const QString& path);
    //! Adds the release notes' labels to layout; a file of the wrong shape adds
    //! nothing (the reason goes to the debug log). What the notes may show is
    //! bounded (the constants below); when anything is left out, a last label
    //! says so.
    static void LoadNewFeatures(QBoxLayout* layout, const QString& path);

    //! Labels the notes may add, and characters of text one label and all of them may hold.
    static constexpr int MaxNoteLabels = 200;
    static constexpr int MaxNoteLabelCharacters = 2000;
    static constexpr int MaxNoteCharacters = 50000;
    //! Items looked at in all, shown or not (a feature may be named many times).
    static constexpr int MaxNoteItemsVisited = 5000;

private:
    void onCheckingStatus(UIController::EnumCheckingStatus status);

    QScrollArea* scrollArea = nullptr;
    QWidget* contentWidget = nullptr;
    QBoxLayout* versionLayout = nullptr;
    //! The release notes' sections, in the scroll area below the versions.
    QBoxLayout* notesLayout = nullptr;
    QStackedWidget* stateStack = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* updateButton = nullptr;
    QPushButton* skipButton = nullptr;
    QPushButton* retryButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QLabel* notInstallableLabel = nullptr;
};

} // namespace Kyt
