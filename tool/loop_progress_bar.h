// LoopProgressBar: a label that plays a looping progress animation, the normal
// one or the warning one.
#pragma once

#include <QLabel>

namespace Kyt
{

class LoopProgressBar : public QLabel
{
    Q_OBJECT
public:
    explicit LoopProgressBar(QWidget* parent = nullptr);
    //! 0 the normal animation, 1 the warning animation; other values change nothing.
    void SetStatus(int status);
};

} // namespace Kyt
