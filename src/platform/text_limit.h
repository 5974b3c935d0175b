// A typing limit for a line edit, as the platform edit's text limit works: the user cannot
// type or paste the text beyond `maxChars` characters (a paste is cut to what fits), while
// text that the program puts in is shown whole, however long. A text that is longer than
// the limit can be shortened but not lengthened. Checks on the length, such as the network
// name's, therefore still meet texts longer than the limit that came from a node.
#pragma once

class QLineEdit;

namespace tarnlink {

void LimitText(QLineEdit *edit, int maxChars);

} // namespace tarnlink
