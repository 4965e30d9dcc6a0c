#include "QuizResources.h"

#include <QtGlobal>

#include "DialogChrome.h"

// Q_INIT_RESOURCE declares the registering function where it stands, so it
// must be used at global scope.
static void RegisterQuizResources()
{
    Q_INIT_RESOURCE(quiz);
}

void QuizResources::Use()
{
    DialogChrome::UseResources();
    static const bool registered = (RegisterQuizResources(), true);
    (void)registered;
}
