// Builds the controls of each dialog template on a dialog. Every control's objectName is
// its number ("id1008"), so the rest of the program finds it through FindControl.
#pragma once

class QDialog;

namespace tarnlink {

void BuildMainLayout(QDialog *dlg);
void BuildEngineeringLayout(QDialog *dlg);
void BuildProductionTestLayout(QDialog *dlg);
void BuildProductionConfigLayout(QDialog *dlg);
// A layout whose controls are not built yet: an empty shell with a caption saying so.
void BuildPendingLayout(QDialog *dlg, int templateId, const char *name);

} // namespace tarnlink
