/*
 * Plays one of two GIF animations from the resources, stretched to the size of the label.
 */
#include "loop_progress_bar.h"

#include <QMovie>

namespace Kyt
{

LoopProgressBar::LoopProgressBar(QWidget* parent)
    : QLabel(parent)
{
    setFixedHeight(12);
    setScaledContents(true);
    SetStatus(0);
}

void LoopProgressBar::SetStatus(int status)
{
    const char* animation = nullptr;
    if (status == 0)
    {
        animation = ":/Local/Resources/Image/LoopProgressBar_Normal.gif";
    }
    else if (status == 1)
    {
        animation = ":/Local/Resources/Image/LoopProgressBar_Warning.gif";
    }
    else
    {
        return;
    }
    // setMovie() does not delete the movie it replaces, so without the deletion below each change
    // would leave one more child behind.
    QMovie* old = movie();
    auto* next = new QMovie(QString::fromLatin1(animation), QByteArray(), this);
    setMovie(next);
    next->start();
    if (old != nullptr)
    {
        old->deleteLater();
    }
}

} // namespace Kyt
