#pragma once
// The document on the file tests' fixture: a new document, its data model, and a check
// that a save left nothing beside its file.
#include "file_fixture.h"
#include "vdcore/document.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace filetest
{

class DocumentTest : public FileTest
{
  protected:
    void SetUp() override
    {
        FileTest::SetUp();
        doc = std::make_unique<CValdorixDoc>();
        doc->OnNewDocument();
        ui.Clear();
    }
    void TearDown() override
    {
        doc.reset();
        FileTest::TearDown();
    }
    CHistogram& H() { return doc->m_Histogram; }
    // A file on disk with one curve in slot 2 and the given comment.
    std::string SavedFile(const std::string& name, const char* comment = "first")
    {
        FillSettings(H(), kModelF);
        FillCurve(H(), 2);
        std::snprintf(H().m_szComment, sizeof H().m_szComment, "%s", comment);
        EXPECT_TRUE(doc->OnSaveDocument(Path(name)));
        return Path(name);
    }
    bool NoTemporaryFiles() const
    {
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.path().filename().string().rfind(".", 0) == 0) return false;
        return true;
    }
    std::unique_ptr<CValdorixDoc> doc;
};

} // namespace filetest
