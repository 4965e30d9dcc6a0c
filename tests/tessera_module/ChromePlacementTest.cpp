// The program's own dialogs with the real module's chrome under the test
// display's window manager: the receive-file dialog, grown to its finished
// height as soon as it appears (a small file that is through at once), stays
// centred over the window it belongs to, above it, and the toolkit knows
// where it is.
#include <gtest/gtest.h>

#include <QVBoxLayout>
#include <QWidget>

#include <string>

#include "DialogChrome.h"
#include "ModuleTestEnv.h"
#include "ReceiveFileProgressDialog.h"
#include "XDoTool.h"

namespace {

TEST(ChromePlacement, FinishedReceiveDialogStaysCentredAboveItsWindow)
{
    // A main window as the program makes one: frameless through the module.
    QWidget main(nullptr, Qt::Window);
    auto* layout = new QVBoxLayout(&main);
    auto* content = new QWidget(&main);
    content->setObjectName(QStringLiteral("top_childWidget"));
    layout->addWidget(content);
    main.resize(910, 510);
    DialogChrome::SetHeader(&main, 50);
    DialogChrome::MakeFrameless(&main);
    main.move(240, 160);
    main.show();
    ASSERT_TRUE(qjtest::Settled(&main));
    const QRect mainShown(qjtest::ServerOrigin(&main), main.size());

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("dialog " + std::to_string(round + 1));
        ReceiveFileProgressDialog dialog(&main);
        dialog.show();
        dialog.SetProgress(100);
        const QSize finished = dialog.size();
        ASSERT_GT(finished.height(), 156) << "the finished dialog is taller";
        ASSERT_TRUE(qjtest::Settled(&dialog));

        const QPoint shown = qjtest::ServerOrigin(&dialog);
        const QPoint centred(mainShown.x() + (mainShown.width() - finished.width()) / 2,
                             mainShown.y() + (mainShown.height() - 156) / 2);
        EXPECT_EQ(shown, centred);
        EXPECT_EQ(dialog.geometry().topLeft(), shown) << "the toolkit has the dialog elsewhere";
        EXPECT_EQ(dialog.mapToGlobal(QPoint(10, 10)), shown + QPoint(10, 10));
        EXPECT_TRUE(qjtest::StackedAbove(&dialog, &main));
        qjtest::Snapshot(QStringLiteral("receive-dialog-finished"));
    }
}

}  // namespace
