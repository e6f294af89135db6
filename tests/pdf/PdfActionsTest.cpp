// The PDF actions called from a page script in the application's web view, printed through GTK's
// print-to-file backend and read back with pdfinfo and pdftotext.
#include <gtest/gtest.h>
#include <gtk/gtkunixprint.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "AppHarness.h"
#include "Folders.h"
#include "PdfFile.h"
#include "PrintQueue.h"
#include "PrintSetup.h"

namespace {

using apptest::AppHarness;
using pdftest::PdfFile;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A JavaScript string literal.
std::string js(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        // A quote or backslash gets a backslash before it, so a"b becomes "a\"b" and does not end
        // the literal early.
        if (c == '"' || c == '\\')
            out += '\\';
        // A raw line break inside a quoted JavaScript literal is a syntax error, so it is written
        // as the two characters \n.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// The answer to one successful call. answers() returns an array, so the tests put brackets around
// it.
constexpr const char* kOk = R"({"ok":true,"value":null})";

// The default paper in points, portrait.
struct Paper {
    double width, height;
};
Paper defaultPaper()
{
    // GTK picks the default paper by locale, so the tests compare with this size instead of a
    // fixed one. For A4 it is about 595 x 842.
    GtkPaperSize* paper = gtk_paper_size_new(gtk_paper_size_get_default());
    const Paper size{gtk_paper_size_get_width(paper, GTK_UNIT_POINTS),
                     gtk_paper_size_get_height(paper, GTK_UNIT_POINTS)};
    gtk_paper_size_free(paper);
    return size;
}

// Answers the print dialog once it shows: waits until a printer is selected, presets the output file
// when one is given, then responds. Runs from the main loop, also inside the dialog's own loop.
class DialogAnswer {
public:
    // Create it before the call that opens the dialog, so that the timer is already running then.
    // The timer holds a bare pointer to this object.
    DialogAnswer(std::string outputUri, GtkResponseType response)
        : outputUri_(std::move(outputUri)), response_(response)
    {
        source_ = g_timeout_add(
            50, [](gpointer self) { return static_cast<DialogAnswer*>(self)->tick(); }, this);
    }
    ~DialogAnswer()
    {
        // Stops the timer from calling into a destroyed object. After an answer source_ is 0,
        // because GLib has already dropped the source and removing it again would give a warning.
        if (source_)
            g_source_remove(source_);
    }
    bool answered() const { return answered_; }
    GtkWindow* parent() const { return parent_; }

private:
    // Runs every 50 ms and goes on as far as the dialog allows: no dialog yet, no printer yet,
    // file to preset, then respond. With an output file it takes at least two ticks once a printer
    // is selected, one to preset and one to respond.
    gboolean tick()
    {
        GtkPrintUnixDialog* dialog = nullptr;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* it = toplevels; it; it = it->next)
            if (GTK_IS_PRINT_UNIX_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data)))
                dialog = GTK_PRINT_UNIX_DIALOG(it->data);
        // Frees the list only; the windows in it belong to GTK.
        g_list_free(toplevels);
        if (!dialog)
            return G_SOURCE_CONTINUE;
        // GTK finds printers asynchronously, so a dialog can be visible before any printer is
        // selected.
        if (!gtk_print_unix_dialog_get_selected_printer(dialog))
            return G_SOURCE_CONTINUE;
        // A printer takes its options (the file among them) from the dialog's settings when it is
        // selected: preset them, then select the printer again as a user would click it.
        if (!outputUri_.empty() && !preset_) {
            GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(dialog);
            gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, outputUri_.c_str());
            gtk_print_unix_dialog_set_settings(dialog, settings);
            // The dialog handed out a settings object that the caller owns.
            g_object_unref(settings);
            reselectPrinter(GTK_WIDGET(dialog));
            preset_ = true;
            return G_SOURCE_CONTINUE;
        }
        // Taken before the response, since whoever handles that may destroy the dialog.
        parent_ = gtk_window_get_transient_for(GTK_WINDOW(dialog));
        gtk_dialog_response(GTK_DIALOG(dialog), response_);
        answered_ = true;
        // Returning G_SOURCE_REMOVE destroys the source, so the destructor must not find its id
        // here.
        source_ = 0;
        return G_SOURCE_REMOVE;
    }

    // Walks down the widget tree and, in each tree view with a selected row, selects that row
    // anew. The printer list is reached this way because the dialog offers no call to select a
    // printer.
    static void reselectPrinter(GtkWidget* widget)
    {
        if (GTK_IS_TREE_VIEW(widget)) {
            GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(widget));
            GtkTreeModel* model = nullptr;
            GtkTreeIter iter;
            if (gtk_tree_selection_get_selected(selection, &model, &iter)) {
                // Selecting a row that is already selected changes nothing and would not signal;
                // clearing first makes the second call a real change.
                gtk_tree_selection_unselect_all(selection);
                gtk_tree_selection_select_iter(selection, &iter);
            }
            return;
        }
        // forall also visits a container's internal children, which foreach would pass over.
        if (GTK_IS_CONTAINER(widget))
            gtk_container_forall(
                GTK_CONTAINER(widget), [](GtkWidget* child, gpointer) { reselectPrinter(child); }, nullptr);
    }

    // When empty, the dialog's own proposal for the file is left as it is.
    std::string outputUri_;
    GtkResponseType response_;
    guint source_ = 0;
    bool preset_ = false;
    bool answered_ = false;
    // Borrowed and null until the dialog has been answered; the tests only compare the pointer.
    GtkWindow* parent_ = nullptr;
};

// The tests share one running application and one print queue, while each has a temporary folder
// of its own. The queue's count of finished prints therefore carries over from test to test, and
// each check works from a count taken just before its request.
class PdfActionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppHarness::instance();
        gchar* folder = g_dir_make_tmp("pdf-test-XXXXXX", nullptr);
        // A fatal failure here keeps the test body from running without a folder.
        ASSERT_NE(folder, nullptr);
        folder_ = folder;
        g_free(folder);
        // The dialog tests look for temp.pdf in this folder, which a fresh test account may not
        // have.
        fs::create_directories(platform::userDesktopDirectory());
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string path(const std::string& name) const { return folder_ + "/" + name; }

    // Runs the page-script expressions (pdfAction calls) in one script turn; their answers as JSON.
    static std::string answers(const std::string& calls)
    {
        // Promise.all keeps the order of the calls, so the answers come back as one JSON array in
        // that order. An ok answer does not mean that the PDF is written; for that, wait with
        // printsEnded.
        return AppHarness::instance().runScript("return await Promise.all([" + calls + "]);");
    }
    static std::string withoutDialog(const std::string& html, const std::string& path,
                                     const std::string& options = "{}")
    {
        // The HTML and the path are quoted as literals, but options goes in as JavaScript source,
        // so {orientation: "landscape"} needs no quotes around its key.
        return "pdfAction(\"createPdfWithoutDialog\", [" + js(html) + ", " + js(path) + ", " + options + "])";
    }

    // Waits until this many prints have ended since the process started.
    static bool printsEnded(size_t count)
    {
        // Compares with >=, so a print that ended before the wait began is not missed.
        return apptest::waitUntil([&] { return pdf::PrintQueue::shared().finishedCount() >= count; }, 60s);
    }

    // Prints the HTML without the dialog and reads the result.
    PdfFile printed(const std::string& html, const std::string& options, const std::string& name)
    {
        // Must be read before the request: a print that ended in between would otherwise be
        // counted already, and the wait for one more would run into its timeout.
        const size_t before = pdf::PrintQueue::shared().finishedCount();
        EXPECT_EQ(answers(withoutDialog(html, path(name), options)), std::string("[") + kOk + "]");
        EXPECT_TRUE(printsEnded(before + 1));
        return PdfFile::read(path(name));
    }

    std::string folder_;
};

// The body's own 8 px margin (6 points) adds to the page margins; glyph boxes start a little inside.
constexpr double kBodyMargin = 6.0;
constexpr double kLineHeight = 20.0;  // generous: one line of the default font, in points

TEST_F(PdfActionsTest, WritesTheTextOnTheDefaultPaperWithTheMargins)
{
    const PdfFile pdf = printed("<div>Grüße aus Ærøskøbing: Ελλάδα, Жёлтый</div>", "{}", "text.pdf");
    const Paper paper = defaultPaper();
    EXPECT_EQ(pdf.pages, 1);
    EXPECT_NEAR(pdf.width, paper.width, 1.0);
    EXPECT_NEAR(pdf.height, paper.height, 1.0);
    EXPECT_EQ(pdf.rotation, 0);
    EXPECT_EQ(pdf.text(), "Grüße aus Ærøskøbing: Ελλάδα, Жёлтый");
    ASSERT_FALSE(pdf.words.empty());
    // 20 + 6 = 26 points from the left and 50 + 6 = 56 from the top, each give or take 2.
    EXPECT_NEAR(pdf.words.front().xMin, 20.0 + kBodyMargin, 2.0);
    EXPECT_NEAR(pdf.words.front().yMin, 50.0 + kBodyMargin, 2.0);

    // Where the lines wrap and where the first page ends show the right and bottom margins.
    std::string words;
    // Enough words to fill more than one page, so that both the line wrap and the page break are
    // put to use.
    for (int i = 0; i < 1500; ++i)
        words += "word" + std::to_string(i % 10) + " ";
    const PdfFile full = printed("<div>" + words + "</div>", "{}", "full.pdf");
    EXPECT_GT(full.pages, 1);
    double right = 0, bottom = 0;
    for (const auto& w : full.words) {
        right = std::max(right, w.xMax);
        bottom = std::max(bottom, w.yMax);
    }
    // On A4, about 595 points wide, the rightmost word must end between 509 and 569.
    EXPECT_LE(right, full.width - 20.0 - kBodyMargin);
    EXPECT_GT(right, full.width - 20.0 - kBodyMargin - 60.0);  // a word or so short of the margin
    // On A4, about 842 points high, this allows 772 to 792. The body's margin is not taken off
    // here, because it comes at the end of the document and not at each page break.
    EXPECT_LE(bottom, full.height - 50.0);
    EXPECT_GT(bottom, full.height - 50.0 - kLineHeight);
}

TEST_F(PdfActionsTest, OrientationOption)
{
    // The option is compared exactly: "Landscape" with a capital counts as any other value and
    // leaves the page in portrait.
    const struct {
        const char* options;
        bool landscape;
    } cases[] = {
        {"{}", false},  // the shared settings' orientation: portrait
        {R"({orientation: "landscape"})", true},
        {R"({orientation: "Landscape"})", false},
        {R"({orientation: "portrait"})", false},
        {R"({orientation: 1})", false},     // not text: another value
        {R"({orientation: null})", false},  // taken as absent
    };
    const Paper paper = defaultPaper();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        // A new file name for each case, so that no case can read the output of the one before.
        const PdfFile pdf = printed("<div>turned</div>", c.options, "case" + std::to_string(n++) + ".pdf");
        EXPECT_EQ(pdf.landscape(), c.landscape) << pdf.width << " x " << pdf.height << " rotated " << pdf.rotation;
        // The shorter side is compared, whichever it is, so the check holds for both orientations.
        EXPECT_NEAR(std::min(pdf.width, pdf.height), paper.width, 1.0);
        EXPECT_EQ(pdf.text(), "turned");
        ASSERT_FALSE(pdf.words.empty());
        // The margins do not turn with the page: 20 stays at the left and 50 at the top in
        // landscape too.
        EXPECT_NEAR(pdf.words.front().xMin, 20.0 + kBodyMargin, 2.0);
        EXPECT_NEAR(pdf.words.front().yMin, 50.0 + kBodyMargin, 2.0);
    }
}

TEST_F(PdfActionsTest, TwoQuickRequestsBothPrintWithTheSecondRequestsValues)
{
    const size_t before = pdf::PrintQueue::shared().finishedCount();
    // One script turn: neither load can finish before the second request has been made.
    EXPECT_EQ(answers(withoutDialog("<div>alpha</div>", path("first.pdf")) + ", "
                      + withoutDialog("<div>omega</div>", path("second.pdf"), R"({orientation: "landscape"})")),
              std::string("[") + kOk + "," + kOk + "]");
    ASSERT_TRUE(printsEnded(before + 2));
    // Both prints take the target path of the second request, so nothing is ever written to the
    // first.
    EXPECT_FALSE(fs::exists(path("first.pdf")));
    const PdfFile pdf = PdfFile::read(path("second.pdf"));
    EXPECT_TRUE(pdf.landscape());
    // Both wrote to the same file, and the test leaves open whose text was written last.
    EXPECT_TRUE(pdf.text() == "alpha" || pdf.text() == "omega") << pdf.text();

    // The save job stays in the shared print settings.
    GtkPrintSettings* shared = pdf::sharedPrintSettings();
    gchar* uri = g_filename_to_uri(path("second.pdf").c_str(), nullptr, nullptr);
    EXPECT_STREQ(gtk_print_settings_get(shared, GTK_PRINT_SETTINGS_OUTPUT_URI), uri);
    g_free(uri);
    EXPECT_EQ(gtk_print_settings_get(shared, GTK_PRINT_SETTINGS_OUTPUT_DIR),
              platform::userDesktopDirectory() + "/test.pdf");
    EXPECT_STREQ(gtk_print_settings_get(shared, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT), "pdf");
    EXPECT_STREQ(gtk_print_settings_get_printer(shared), pdf::printToFilePrinterName().c_str());
    // Two empty names would pass the comparison above, so this rules them out.
    EXPECT_FALSE(pdf::printToFilePrinterName().empty());
}

TEST_F(PdfActionsTest, EmptyHtmlAnswersOkAndPrintsABlankPage)
{
    const PdfFile pdf = printed("", "{}", "empty.pdf");
    EXPECT_EQ(pdf.pages, 1);
    EXPECT_EQ(pdf.text(), "");
}

TEST_F(PdfActionsTest, HtmlWithAFramePrintsTheMainDocumentOnce)
{
    const size_t before = pdf::PrintQueue::shared().finishedCount();
    const PdfFile pdf =
        printed(R"(<div>main document</div><iframe srcdoc="<div>inner frame</div>"></iframe>)", "{}", "frame.pdf");
    // The frame's text belongs to the main document's page, so one print holds both texts.
    EXPECT_EQ(pdf.text(), "main document inner frame");
    // Let a second print, if one came, end as well.
    apptest::waitUntil([] { return false; }, 2s);
    // An exact count: a print started by the frame's own load would make it before + 2.
    EXPECT_EQ(pdf::PrintQueue::shared().finishedCount(), before + 1);
}

TEST_F(PdfActionsTest, PrintedPagesGetNoScriptBridge)
{
    // Hands the bridge a message as the page script does: only a bridge takes it.
    const std::string probe = "!dispatchEvent(new CustomEvent('tessaly-call', {detail: 'probe', cancelable: true})) ? "
                              "'bridged' : 'unbridged'";
    // First shows that the probe does find a bridge where there is one; without this, "unbridged"
    // below would prove nothing. dispatchEvent returns false once a listener has cancelled the
    // event, hence the negation in the probe.
    ASSERT_EQ(AppHarness::instance().runScript("return " + probe + ";"), "\"bridged\"");  // the application's page
    // The script writes its finding into the page while it loads, so the PDF's text carries the
    // result out.
    const PdfFile pdf = printed("<div><script>document.write(" + probe + ");</script></div>", "{}", "bridge.pdf");
    EXPECT_EQ(pdf.text(), "unbridged");
}

TEST_F(PdfActionsTest, UnusableArgumentsAnswerErrorAndPrintNothing)
{
    // Each row pairs a call with its exact answer. Missing, null and empty are told apart: []
    // gives "is missing", [null] gives "is null, not text" and "" gives "is empty".
    const struct {
        const char* call;
        const char* answer;
    } cases[] = {
        {R"(pdfAction("createPdfWithoutDialog", []))", R"({"ok":false,"value":"argument 0 (HTML) is missing"})"},
        {R"(pdfAction("createPdfWithoutDialog", [42, "x.pdf", {}]))",
         R"({"ok":false,"value":"argument 0 (HTML) is number, not text"})"},
        {R"(pdfAction("createPdfWithoutDialog", ["<p>x</p>"]))",
         R"({"ok":false,"value":"argument 1 (target PDF path) is missing"})"},
        {R"(pdfAction("createPdfWithoutDialog", ["<p>x</p>", "", {}]))",
         R"({"ok":false,"value":"argument 1 (target PDF path) is empty"})"},
        {R"(pdfAction("createPdfWithoutDialog", ["<p>x</p>", "x.pdf", "landscape"]))",
         R"({"ok":false,"value":"argument 2 (options) is text, not dictionary"})"},
        {R"(pdfAction("createPdf", [null]))", R"({"ok":false,"value":"argument 0 (HTML) is null, not text"})"},
        {R"(pdfAction("createPdf", ["<p>x</p>", ["landscape"]]))",
         R"({"ok":false,"value":"argument 1 (options) is list, not dictionary"})"},
    };
    const size_t before = pdf::PrintQueue::shared().finishedCount();
    for (const auto& c : cases)
        EXPECT_EQ(answers(c.call), std::string("[") + c.answer + "]") << c.call;
    // The condition never holds, so this simply gives a print started by mistake 2 s to end and be
    // counted.
    apptest::waitUntil([] { return false; }, 2s);
    EXPECT_EQ(pdf::PrintQueue::shared().finishedCount(), before);
}

TEST_F(PdfActionsTest, MissingOrNullOptionsAreNoOptions)
{
    // Each text is pasted in after the path: the empty one makes a list of two arguments, ", null"
    // one of three.
    for (const char* options : {"", ", null"}) {
        SCOPED_TRACE(options);
        const size_t before = pdf::PrintQueue::shared().finishedCount();
        EXPECT_EQ(answers("pdfAction(\"createPdfWithoutDialog\", [\"<div>plain</div>\", " + js(path("plain.pdf"))
                          + options + "])"),
                  std::string("[") + kOk + "]");
        ASSERT_TRUE(printsEnded(before + 1));
        const PdfFile pdf = PdfFile::read(path("plain.pdf"));
        EXPECT_FALSE(pdf.landscape());
        EXPECT_EQ(pdf.text(), "plain");
        // Otherwise the second round could pass by reading the first round's file.
        fs::remove(path("plain.pdf"));
    }
}

TEST_F(PdfActionsTest, PanelModeShowsThePrintDialogAndPrintsWhereItSays)
{
    gchar* uri = g_filename_to_uri(path("chosen.pdf").c_str(), nullptr, nullptr);
    // Has to exist before the call below, which may not return until the dialog has been answered.
    DialogAnswer answer(uri, GTK_RESPONSE_OK);
    g_free(uri);
    const size_t before = pdf::PrintQueue::shared().finishedCount();
    EXPECT_EQ(answers(R"(pdfAction("createPdf", ["<div>from the dialog</div>", {orientation: "landscape"}]))"),
              std::string("[") + kOk + "]");
    ASSERT_TRUE(printsEnded(before + 1));
    EXPECT_TRUE(answer.answered());
    // The dialog must belong to the application's window, not float on its own.
    EXPECT_EQ(answer.parent(), AppHarness::instance().window());
    const PdfFile pdf = PdfFile::read(path("chosen.pdf"));
    EXPECT_TRUE(pdf.landscape());
    EXPECT_EQ(pdf.text(), "from the dialog");
}

TEST_F(PdfActionsTest, PanelModeOffersTempPdfOnTheDesktopAfterAnEarlierTargetPath)
{
    // Leaves a target path behind in the shared settings, which the dialog must not offer again.
    printed("<div>earlier</div>", "{}", "earlier.pdf");
    const std::string temp = platform::userDesktopDirectory() + "/temp.pdf";
    // A file left from an earlier run could otherwise pass for this print's output.
    fs::remove(temp);
    // With no file to preset, the dialog is accepted with whatever it proposes.
    DialogAnswer answer("", GTK_RESPONSE_OK);
    const size_t before = pdf::PrintQueue::shared().finishedCount();
    EXPECT_EQ(answers(R"(pdfAction("createPdf", ["<div>later</div>"]))"), std::string("[") + kOk + "]");
    ASSERT_TRUE(printsEnded(before + 1));
    EXPECT_EQ(PdfFile::read(temp).text(), "later");
    // The earlier file still has its old text, so the second print did not go there.
    EXPECT_EQ(PdfFile::read(path("earlier.pdf")).text(), "earlier");
    fs::remove(temp);
}

TEST_F(PdfActionsTest, CancelledDialogPrintsNothing)
{
    const std::string temp = platform::userDesktopDirectory() + "/temp.pdf";
    fs::remove(temp);
    DialogAnswer answer("", GTK_RESPONSE_CANCEL);
    const size_t before = pdf::PrintQueue::shared().finishedCount();
    EXPECT_EQ(answers(R"(pdfAction("createPdf", ["<div>never</div>", {}]))"), std::string("[") + kOk + "]");
    // A cancelled dialog also counts as a finished print, so the wait ends although nothing was
    // written.
    ASSERT_TRUE(printsEnded(before + 1));
    EXPECT_TRUE(answer.answered());
    // A print that followed the cancel would now be written.
    printed("<div>next</div>", "{}", "next.pdf");
    EXPECT_FALSE(fs::exists(temp));
}

}  // namespace
