#pragma once

// Gives the forms and the controls whose toolkit classes would be spoken as
// something else the roles that a screen reader expects: a form is a window
// (a dialog when its frame is a dialog's), a panel a panel, a bevel a
// separator. To be called once the application object exists.
void installAccessibleRoles();
