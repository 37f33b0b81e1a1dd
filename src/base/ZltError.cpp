// The program's one error class, apart from the seams so that the pure code
// that raises it links with QtCore alone.

#include "base/Seams.h"

EZltError::EZltError(const QString &message)
    : std::runtime_error(message.toStdString()), m_message(message)
{
}
