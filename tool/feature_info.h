// FeatureInfo: one displayable item of the release notes.
#pragma once

#include "qserializer.h"

namespace Kyt
{

class FeatureInfo : public QSerializer
{
    Q_GADGET
    QS_SERIALIZABLE
    //! Only "QLabel" items are shown.
    QS_FIELD(type, QString);
    //! The label's object name, which the style sheet styles.
    QS_FIELD(style, QString);
    //! Rich text, shown through SafeRichText.
    QS_FIELD(text, QString);
};

} // namespace Kyt
