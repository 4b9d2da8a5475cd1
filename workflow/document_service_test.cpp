/*
 * Tests document paths, new documents and load-or-create in a temporary application folder. The
 * fixture's assignment a1 has the starter "# Starter" and requires lockdown. store() writes a
 * chosen payload straight to disk with write_edu_document. Comparing the file's bytes before and
 * after a load proves that loading writes nothing.
 */
#include "workflow/document_service.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/app_dirs.h"
#include "workflow/document_save.h"
#include "workflow/test_support.h"

namespace pw::workflow {
namespace {

namespace fs = std::filesystem;
using support::entry;
using support::slurp;

class DocumentService : public support::TempAppDir {
 protected:
  void SetUp() override {
    support::TempAppDir::SetUp();
    // Creates the application folders, so the documents folder exists before any document is
    // written there.
    ASSERT_TRUE(ensure_app_dirs(root).ok());
    a = support::assignment("a1", "Essay", "English");
    a.starter_document = "# Starter";
    a.policy.require_lockdown = true;
  }
  // The file that document_path gives for the fixture's id a1.
  fs::path doc_file() { return root / "student" / "documents" / "a1.pwe"; }
  void store(documents::EduDocumentPayload payload) {
    ASSERT_TRUE(documents::write_edu_document(doc_file(), std::move(payload), workspace.keys).ok());
  }
  records::Assignment a;
};

TEST_F(DocumentService, DocumentPathIsTheIdUnchangedInTheDocumentsFolder) {
  // Spaces and capitals still make one safe file-name component, so the id is used unchanged.
  a.id = "Unit 1 Essay";
  auto p = document_path(workspace.store, a);
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(*p, root / "student" / "documents" / "Unit 1 Essay.pwe");
}

// An id too long for "<id>.pwe" still opens, saves and reads back, and a second one that differs
// only at its end keeps its own file.
TEST_F(DocumentService, DocumentsOfThreeHundredCharacterIdsAreSavedAndReadBack) {
  // 300 characters overrun the 255-byte file-name limit the test checks. The two ids share their
  // first 299 characters, so cutting alone would give both the same name.
  const std::string first_id(300, 'L'), second_id = std::string(299, 'L') + "M";
  for (const auto& [id, text] : {std::pair{first_id, "First essay"}, std::pair{second_id, "Second essay"}}) {
    a.id = id;
    a.temporary_access_until = "2999-01-01T00:00:00Z";
    ASSERT_TRUE(workspace.store.save_assignment(a).ok());
    commands::SaveDocumentRequest request;
    request.assignment_id = id;
    request.student_name = "Ana Ruiz";
    request.markdown = text;
    request.focused = true;
    // Saves through the real save path with the keyboard guard reported active and no
    // input-monitoring text.
    auto saved = save_document_blocking(workspace, request, true, "");
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_TRUE(saved->persisted);
  }
  for (const auto& [id, text] : {std::pair{first_id, "First essay"}, std::pair{second_id, "Second essay"}}) {
    a.id = id;
    auto path = document_path(workspace.store, a);
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_LE(path->filename().string().size(), 255u);
    auto d = load_or_create_document(workspace, a, "Ana Ruiz");
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_EQ(d->assignment_id, id);
    EXPECT_EQ(d->document.markdown, text);
  }
  // Exactly two files show that the two shortened names differ.
  EXPECT_EQ(support::file_names(root / "student" / "documents").size(), 2u);
}

TEST_F(DocumentService, DocumentPathRefusesIdsThatLeaveTheFolder) {
  // The empty id, the dot names, both path separators, a colon and a control character; each is
  // refused with the same message, and loading fails too.
  for (const char* id : {"", ".", "..", "../a1", "a/b", "a\\b", "a:b", "a\nb"}) {
    a.id = id;
    auto p = document_path(workspace.store, a);
    ASSERT_FALSE(p.ok()) << id;
    EXPECT_EQ(p.error(), "Assignment id cannot name a document file: " + std::string(id));
    EXPECT_FALSE(load_or_create_document(workspace, a, "Ana").ok()) << id;
  }
}

TEST_F(DocumentService, NewDocumentCopiesTheAssignmentAndTakesTheText) {
  const auto d = new_edu_document_payload(a, "Ana", "Hello");
  EXPECT_EQ(d.assignment_id, "a1");
  EXPECT_EQ(d.assignment_title, "Essay");
  EXPECT_EQ(d.assignment_course, "English");
  EXPECT_EQ(d.policy_snapshot, a.policy);
  EXPECT_EQ(d.student_name, "Ana");
  EXPECT_EQ(d.document.markdown, "Hello");
  // A new document's history holds exactly one entry, built here by support::entry from an empty
  // text to the given text.
  EXPECT_EQ(d.document.doc_history, std::vector<json::Value>{entry(0, 0, "", "Hello")});
  EXPECT_EQ(d.document.created_at, d.document.modified_at);
  // Only the nonce's length is checked, since its value differs on each call.
  EXPECT_EQ(d.document.session_nonce.size(), 36u);
  EXPECT_TRUE(d.url_history.empty());
  EXPECT_TRUE(d.violations.empty());
}

TEST_F(DocumentService, NewDocumentTextChoice) {
  struct Case {
    std::string starter, text, markdown;
    size_t history;
  };
  // Each row gives the starter, the text passed in, the expected markdown and the expected history
  // size.
  const Case cases[] = {
      {"# Starter", "", "# Starter", 1},  // empty text: the starter document
      {"# Starter", "  \n", "  \n", 1},   // white space counts as text
      {"", "", "", 0},                    // nothing at all: no first entry
  };
  for (const Case& c : cases) {
    a.starter_document = c.starter;
    const auto d = new_edu_document_payload(a, "Ana", c.text);
    EXPECT_EQ(d.document.markdown, c.markdown);
    EXPECT_EQ(d.document.doc_history.size(), c.history);
  }
}

TEST_F(DocumentService, NoStoredFileGivesANewDocumentFromTheStarterAndWritesNothing) {
  auto d = load_or_create_document(workspace, a, "Ana");
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(d->student_name, "Ana");
  EXPECT_EQ(d->document.markdown, "# Starter");
  EXPECT_EQ(d->document.doc_history, std::vector<json::Value>{entry(0, 0, "", "# Starter")});
  // Loading never creates the file; only a save does.
  EXPECT_FALSE(fs::exists(doc_file()));
}

TEST_F(DocumentService, StoredDocumentIsReturnedAsStored) {
  auto stored = new_edu_document_payload(a, "Ana", "My essay");
  // A fixed modification time shows that loading does not restamp the document.
  stored.document.modified_at = "2024-05-01T08:00:00+02:00";
  store(stored);
  auto d = load_or_create_document(workspace, a, "Ben");
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(*d, stored);  // the stored student name stays; only a save replaces it
}

TEST_F(DocumentService, BlankStoredDocumentGetsTheStarterInMemoryOnly) {
  // White space with the history cleared counts as blank, so the starter is filled in.
  auto blank = new_edu_document_payload(a, "Ana", " \t");
  blank.document.doc_history.clear();
  store(blank);
  const std::string before = slurp(doc_file());
  auto d = load_or_create_document(workspace, a, "Ana");
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(d->document.markdown, "# Starter");
  EXPECT_TRUE(d->document.doc_history.empty());
  // The filled-in starter stays in memory; the file's bytes are unchanged.
  EXPECT_EQ(slurp(doc_file()), before);

  // With a history the blank text is the student's own.
  blank.document.doc_history = {entry(3, 0, "x", "")};
  store(blank);
  d = load_or_create_document(workspace, a, "Ana");
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(d->document.markdown, " \t");
}

TEST_F(DocumentService, UnreadableStoredFileIsAnErrorAndStaysUntouched) {
  // A plain file that is not a valid document.
  std::ofstream(doc_file()) << "{not json";
  auto d = load_or_create_document(workspace, a, "Ana");
  ASSERT_FALSE(d.ok());
  // The loader's error passes through word for word.
  EXPECT_EQ(d.error(), documents::load_edu_document(doc_file(), workspace.keys).error());
  EXPECT_EQ(slurp(doc_file()), "{not json");
}

}  // namespace
}  // namespace pw::workflow
