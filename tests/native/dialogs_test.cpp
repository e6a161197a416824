// The two boxes, shown through the stand-in's dialog manager: templates,
// filled values, the button arrangement, every way of closing, the colour
// messages and the failure rows.
#include "dialogs/dialog_table.h"
#include "plugin/exports.h"
#include "plugin/file_data.h"
#include "plugin/module_state.h"
#include "resource_ids.h"
#include "support/failure_rows.h"
#include "support/plugin_test.h"

#include <cstring>
#include <string>
#include <vector>

// The plugin's compiled resources, which one test copies and alters to take a template away.
extern const uint8_t PluginResBytes[];
extern const size_t PluginResSize;

namespace {

class DialogsTest : public PluginTest {
protected:
  void SetUp() override {
    PluginTest::SetUp();
    standin::ClearDialogActions();
    standin::SetDialogHook(nullptr);
    standin::ClearLastDialog();
    standin::ClearBkColorCalls();
    // Windows that exist before the test are counted so that TearDown compares against them
    // instead of expecting none.
    windowsBefore_ = standin::LiveWindows();
  }
  void TearDown() override {
    // The hooks capture locals of the test body by reference, and those are gone by now, so no
    // hook may stay set.
    standin::SetDialogHook(nullptr);
    standin::ClearDialogActions();
    EXPECT_EQ(standin::LiveWindows(), windowsBefore_) << "a window outlived its box";
    for (const DialogEntry& entry : DialogEntryTable) EXPECT_EQ(entry.memoryHandle, 0u);
    // Released after the box checks. The boxes do not free the records they are given, so the
    // fixture keeps ownership.
    for (HGLOBAL record : records_) GlobalFree(record);
    PluginTest::TearDown();
  }

  // A record as the probe makes it, with the fields the box reads.
  HGLOBAL Record(const char* path, int32_t bitsPerPixel, int32_t width, int32_t height,
                 int32_t xResolution, uint16_t imgDataType, int32_t fileSize, int32_t readable) {
    // Zero-filled, so a field that is not set below reads as 0.
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, FileDataSize);
    auto* data = static_cast<FileData*>(GlobalLock(handle));
    lstrcpyA(data->filePath, path);
    data->bitsPerPixel = bitsPerPixel;
    data->width = width;
    data->height = height;
    data->xResolution = xResolution;
    // One resolution serves both directions; the cases vary just the horizontal value.
    data->yResolution = xResolution;
    data->dataType = imgDataType;
    data->imgDataType = imgDataType;
    data->fileSize = fileSize;
    data->readable = readable;
    // Handed over unlocked, so a lock count above 0 while a box is open can be blamed on the box.
    GlobalUnlock(handle);
    records_.push_back(handle);
    return handle;
  }
  HGLOBAL PlainRecord() {
    // A 1-bit image of 640 by 480, used where the values themselves do not matter or are known:
    // its box shows 299 Pixels/Inch and 300 KB.
    return Record("C:\\IMAGES\\TEST.IMG", 1, 640, 480, 2988235, 64, 6671, 1);
  }

  // Returns the first control with the id. Labels share the id 65535, so they cannot be told apart
  // this way, and the template test goes by index instead.
  static const standin::ControlSnapshot* Control(const standin::DialogSnapshot& box, int id) {
    for (const auto& c : box.controls) {
      if (c.id == id) return &c;
    }
    return nullptr;
  }
  static std::string Text(int id) {
    const standin::DialogSnapshot* box = standin::LastDialog();
    const standin::ControlSnapshot* c = box ? Control(*box, id) : nullptr;
    // With no box or no such control this text comes back, so a comparison fails with a readable
    // message instead of following a null pointer.
    return c ? c->text : "(no control)";
  }

  uint32_t windowsBefore_ = 0;
  std::vector<HGLOBAL> records_;
};

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// ---- The compiled templates ------------------------------------------------

struct ControlWanted {
  const char* className;
  // 65535 is shared by the labels and group frames that nothing looks up by id; the other ids name
  // one control each within a template.
  int id;
  uint32_t style;
  int x, y, width, height;
  // Empty for the controls that the box fills with values; their text is not compared with the
  // template.
  const char* text;
};

struct TemplateCase {
  const char* caption;
  // Chooses which of the two boxes the test opens for this template.
  bool properties;
  RECT box; // dialog units: x, y, width, height
  std::vector<ControlWanted> controls;
};

const TemplateCase FormatTemplate{
    "IMG Format Info",
    false,
    {83, 42, 160, 79},
    {{"STATIC", 65535, 0x50020000, 6, 6, 136, 10, "IMG is an image file format developed by "},
     {"STATIC", 65535, 0x50020000, 6, 18, 136, 10, "Digital Research Corp. IMG files are "},
     {"STATIC", 65535, 0x50020000, 6, 30, 136, 10, "compressed and can save Black && White "},
     {"STATIC", 65535, 0x50020000, 6, 42, 136, 10, "and Indexed 16-Color images."},
     {"BUTTON", 1, 0x50030001, 54, 58, 50, 14, "OK"}}};

// The order matters, because controls are compared with the box one index at a time. OK must stay
// last as well, since Enter relies on it being the default button.
const TemplateCase PropertiesTemplate{
    "Properties",
    true,
    {25, 23, 184, 183},
    {{"BUTTON", 65535, 0x50000007, 6, 6, 172, 54, "Attributes"},
     {"STATIC", 65535, 0x50020000, 16, 20, 38, 10, "Data type:"},
     {"STATIC", 121, 0x50020080, 64, 20, 96, 10, ""},
     {"STATIC", 65535, 0x50020000, 16, 32, 22, 10, "Width:"},
     {"STATIC", 122, 0x50020000, 44, 32, 46, 10, ""},
     {"STATIC", 65535, 0x50020000, 16, 44, 22, 10, "Height:"},
     {"STATIC", 123, 0x50020000, 44, 44, 46, 10, ""},
     {"STATIC", 65535, 0x50020000, 94, 32, 16, 10, "Res:"},
     {"STATIC", 124, 0x50020000, 114, 32, 52, 10, ""},
     {"STATIC", 65535, 0x50020000, 94, 44, 16, 10, "Size:"},
     {"STATIC", 125, 0x50020000, 114, 44, 53, 10, ""},
     {"BUTTON", 65535, 0x50000007, 6, 66, 171, 90, "File"},
     {"STATIC", 65535, 0x50020000, 16, 80, 28, 10, "N&ame:"},
     {"EDIT", 126, 0x50020880, 66, 79, 103, 12, ""},
     {"STATIC", 65535, 0x50020000, 16, 92, 24, 10, "Format:"},
     {"STATIC", 127, 0x50020000, 66, 92, 96, 10, ""},
     {"STATIC", 65535, 0x50020000, 16, 104, 44, 10, "Compression:"},
     {"STATIC", 128, 0x50020000, 66, 104, 96, 10, ""},
     {"STATIC", 65535, 0x50020000, 16, 116, 28, 10, "Preview:"},
     {"STATIC", 129, 0x50020000, 66, 116, 96, 10, ""},
     {"STATIC", 65535, 0x50020000, 16, 128, 17, 10, "Size:"},
     {"STATIC", 130, 0x50020000, 66, 128, 96, 10, ""},
     {"STATIC", 65535, 0x50020000, 16, 140, 36, 10, "Readable?:"},
     {"STATIC", 131, 0x50020000, 66, 140, 96, 10, ""},
     {"BUTTON", 201, 0x50030001, 13, 162, 50, 14, "&Prev"},
     {"BUTTON", 202, 0x50030001, 70, 162, 50, 14, "&Next"},
     {"BUTTON", 1, 0x50030001, 127, 162, 50, 14, "OK"}}};

// The boxes as built from the compiled .rc must be the templates as written:
// styles, places, texts. The properties box is shown with Prev and Next
// enabled, so that nothing has moved.
TEST_F(DialogsTest, BoxesAreBuiltFromTheTemplatesAsWritten) {
  for (const TemplateCase* t : {&FormatTemplate, &PropertiesTemplate}) {
    // Both flags are non-zero, because with two zeros Prev and Next would be hidden and OK moved
    // away from its place in the template.
    int32_t result = t->properties ? vxImgShowDlgFileData(0, 0, PlainRecord(), 0, 1, 1)
                                   : vxImgShowDlgFormatInfo(0, 0, 0);
    EXPECT_EQ(result, 1);
    const standin::DialogSnapshot* box = standin::LastDialog();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->caption, t->caption);
    // WS_VISIBLE is left out of the comparison, as the dialog manager shows a modal box whether or
    // not its template asks for it.
    EXPECT_EQ(box->style & ~static_cast<uint32_t>(WS_VISIBLE), 0x80C800C0u);
    EXPECT_EQ(box->fontName, "Helv");
    EXPECT_EQ(box->fontPoints, 8);
    RECT client =
        standin::DialogUnitsToPixels(t->box.left, t->box.top, t->box.right, t->box.bottom);
    EXPECT_TRUE(SameRect(box->clientRect, client)) << t->caption;
    // Fatal on a mismatch, since the loop below uses one index for both lists.
    ASSERT_EQ(box->controls.size(), t->controls.size());
    for (size_t i = 0; i < t->controls.size(); ++i) {
      const ControlWanted& want = t->controls[i];
      const standin::ControlSnapshot& c = box->controls[i];
      SCOPED_TRACE(std::string(t->caption) + " control " + std::to_string(i + 1));
      EXPECT_EQ(c.className, want.className);
      EXPECT_EQ(c.id, want.id);
      EXPECT_EQ(c.style, want.style);
      EXPECT_TRUE(
          SameRect(c.rect, standin::DialogUnitsToPixels(want.x, want.y, want.width, want.height)));
      // Labels, OK, Prev and Next keep the text of the template. The ids from 121 to 131 hold
      // values by now, so their text is left to the value tests.
      if (want.id == 65535 || want.id == 1 || want.id > 200) {
        EXPECT_EQ(c.text, want.text);
      }
    }
  }
}

// ---- The properties box's values ---------------------------------------------

struct ValuesCase {
  const char* name;
  const char* measure; // "iMeasure", or null for none
  // Null leaves the setting untouched, and sizes are then expected with a comma.
  const char* thousands;
  // Expected in lower case, and a longer path loses a directory: C:\PHOTO\SAMPLES\GEM\SAMPLE.IMG
  // is shown as c:\...\samples\gem\sample.img.
  const char* path;
  // The image size is width times height times whole bytes per pixel, and a 1-bit pixel counts as
  // a full byte: 640 * 480 = 307,200 bytes, shown as 300 KB. At 24 bits, 2 * 2 * 3 gives 12 Bytes.
  // At 32 bits and 65,535 in both directions the product is 17,179,344,900, which needs more than
  // 32 bits.
  int32_t bitsPerPixel, width, height, xResolution;
  uint16_t imgDataType;
  // Sizes up to 101,376, which is 99 * 1024, are shown in bytes. Larger ones are shown in KB
  // rounded to the nearest, so 101,377 becomes 99 KB and 2,147,483,647 becomes 2,097,152 KB. Any
  // non-zero readable value counts as Yes; one case uses 7.
  int32_t fileSize, readable;
  // Expected: name, data type, width, height, resolution, image size, file size, readable.
  const char* texts[8];
};

// The resolution is divided by 10,000 for inches or by 25,400 for centimetres and rounded:
// 2,988,235 gives 299 or 118, and 1,000,000 gives 100 or 39. Among these cases centimetres appear
// with iMeasure "0" alone; "1", "2" and no setting give inches. In the 16-bit case 700,000,000 /
// 10,000 is 70,000, and 70,000 - 65,536 leaves 4,464.
const ValuesCase kValues[] = {
    {"BlackWhiteInches",
     nullptr,
     nullptr,
     "C:\\IMAGES\\TEST.IMG",
     1,
     640,
     480,
     2988235,
     64,
     0,
     1,
     {"c:\\images\\test.img", "Black & White (1-bit)", "640 Pixels", "480 Pixels",
      "299 Pixels/Inch", "300 KB", "0 Bytes", "Yes"}},
    {"Indexed16Centimetres",
     "0",
     nullptr,
     "C:\\PHOTO\\SAMPLES\\GEM\\SAMPLE.IMG",
     8,
     100,
     100,
     1000000,
     8,
     1048576,
     0,
     {"c:\\...\\samples\\gem\\sample.img", "Indexed 16-Color (4-bit)", "100 Pixels", "100 Pixels",
      "39 Pixels/Cm", "10,000 Bytes", "1,024 KB", "No"}},
    {"MeasureOneIsInches",
     "1",
     nullptr,
     "c:\\a.img",
     1,
     1,
     1,
     1000000,
     64,
     1,
     7,
     {"c:\\a.img", "Black & White (1-bit)", "1 Pixels", "1 Pixels", "100 Pixels/Inch", "1 Bytes",
      "1 Bytes", "Yes"}},
    {"MeasureTwoIsInches",
     "2",
     nullptr,
     "c:\\a.img",
     1,
     1,
     1,
     2988235,
     64,
     1,
     1,
     {"c:\\a.img", "Black & White (1-bit)", "1 Pixels", "1 Pixels", "299 Pixels/Inch", "1 Bytes",
      "1 Bytes", "Yes"}},
    {"CentimetresOfPixelWidth85",
     "0",
     nullptr,
     "c:\\a.img",
     1,
     1,
     1,
     2988235,
     64,
     1,
     1,
     {"c:\\a.img", "Black & White (1-bit)", "1 Pixels", "1 Pixels", "118 Pixels/Cm", "1 Bytes",
      "1 Bytes", "Yes"}},
    {"SizeRuleAtTheThreshold",
     nullptr,
     nullptr,
     "c:\\a.img",
     1,
     101376,
     1,
     1000000,
     64,
     101377,
     1,
     {"c:\\a.img", "Black & White (1-bit)", "101376 Pixels", "1 Pixels", "100 Pixels/Inch",
      "101,376 Bytes", "99 KB", "Yes"}},
    {"SizeRuleJustAbove",
     nullptr,
     nullptr,
     "c:\\a.img",
     1,
     101377,
     1,
     1000000,
     64,
     101376,
     1,
     {"c:\\a.img", "Black & White (1-bit)", "101377 Pixels", "1 Pixels", "100 Pixels/Inch", "99 KB",
      "101,376 Bytes", "Yes"}},
    // Beyond 32-bit arithmetic: 4 bytes a pixel at the format's largest size.
    {"SizeBeyond32Bits",
     nullptr,
     nullptr,
     "c:\\a.img",
     32,
     65535,
     65535,
     1000000,
     64,
     2147483647,
     1,
     {"c:\\a.img", "Black & White (1-bit)", "65535 Pixels", "65535 Pixels", "100 Pixels/Inch",
      "16,776,704 KB", "2,097,152 KB", "Yes"}},
    {"PeriodSeparator",
     nullptr,
     ".",
     "c:\\a.img",
     8,
     100,
     100,
     1000000,
     8,
     5000,
     1,
     {"c:\\a.img", "Indexed 16-Color (4-bit)", "100 Pixels", "100 Pixels", "100 Pixels/Inch",
      "10.000 Bytes", "5.000 Bytes", "Yes"}},
    // The code of a record the writer completed has no name: the field stays empty.
    {"OtherDataTypeShowsNothing",
     nullptr,
     nullptr,
     "c:\\a.img",
     24,
     2,
     2,
     1000000,
     2,
     10,
     1,
     {"c:\\a.img", "", "2 Pixels", "2 Pixels", "100 Pixels/Inch", "12 Bytes", "10 Bytes", "Yes"}},
    // The quotient is cut to 16 bits and shown unsigned.
    {"ResolutionCutTo16Bits",
     nullptr,
     nullptr,
     "c:\\a.img",
     1,
     1,
     1,
     700000000,
     64,
     1,
     1,
     {"c:\\a.img", "Black & White (1-bit)", "1 Pixels", "1 Pixels", "4464 Pixels/Inch", "1 Bytes",
      "1 Bytes", "Yes"}},
    {"NegativeWidthAsTheRecordSays",
     nullptr,
     nullptr,
     "c:\\a.img",
     8,
     -5,
     1000,
     1000000,
     8,
     1,
     1,
     {"c:\\a.img", "Indexed 16-Color (4-bit)", "-5 Pixels", "1000 Pixels", "100 Pixels/Inch",
      "-5,000 Bytes", "1 Bytes", "Yes"}},
};

class PropertiesValuesTest : public DialogsTest,
                             public ::testing::WithParamInterface<ValuesCase> {};

TEST_P(PropertiesValuesTest, EveryValueControl) {
  const ValuesCase& c = GetParam();
  // Set before the box opens, because the texts are made while it comes up.
  if (c.measure) standin::SetProfileString("intl", "iMeasure", c.measure);
  if (c.thousands) standin::SetProfileString("intl", "sThousand", c.thousands);
  HGLOBAL record = Record(c.path, c.bitsPerPixel, c.width, c.height, c.xResolution, c.imgDataType,
                          c.fileSize, c.readable);
  std::vector<uint8_t> before(FileDataSize);
  // Keeps the record's bytes as they were before the box, for the comparison at the end.
  std::memcpy(before.data(), GlobalLock(record), FileDataSize);
  GlobalUnlock(record);
  EXPECT_EQ(vxImgShowDlgFileData(0, 0, record, 0, 0, 0), 1);
  // The order must match that of the expected texts, since both are read with the same index.
  const int ids[] = {IdcName,       IdcDataType,  IdcWidth,    IdcHeight,
                     IdcResolution, IdcImageSize, IdcFileSize, IdcReadable};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Text(ids[i]), c.texts[i]) << "control " << ids[i];
  // These three texts are the same for every record in the table.
  EXPECT_EQ(Text(IdcFormat), "GEM Image");
  EXPECT_EQ(Text(IdcCompression), "None");
  EXPECT_EQ(Text(IdcPreview), "None");
  // The box may read the record but must leave every byte of it alone, including the path that it
  // shows shortened and in lower case.
  EXPECT_EQ(std::memcmp(before.data(), GlobalLock(record), FileDataSize), 0) << "record changed";
  GlobalUnlock(record);
  EXPECT_TRUE(Reports().empty());
}

INSTANTIATE_TEST_SUITE_P(Records, PropertiesValuesTest, ::testing::ValuesIn(kValues),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(DialogsTest, PathFieldWithoutTerminatorIsReadWithinItsBytes) {
  HGLOBAL record = PlainRecord();
  auto* data = static_cast<FileData*>(GlobalLock(record));
  // The field has no terminating zero, so a plain string copy would run on into the next one.
  std::memset(data->filePath, 'A', sizeof data->filePath); // runs into hostText264
  std::memset(data->hostText264, 'B', sizeof data->hostText264);
  GlobalUnlock(record);
  EXPECT_EQ(vxImgShowDlgFileData(0, 0, record, 0, 0, 0), 1);
  // 259 lower-case letters with no 'b' among them show that reading stopped before the
  // neighbouring field.
  EXPECT_EQ(Text(IdcName), std::string(259, 'a'));
}

TEST_F(DialogsTest, ParametersReachTheBlockAndTheRecordIsUnlockedWhileShown) {
  HGLOBAL record = PlainRecord();
  // A handle with a non-zero high half tells a lookup by the low 16 bits apart from one that
  // compares the full value.
  standin::SetNextWindowHandle(0xBEEF0042);
  // The checks below sit in the hook and would be skipped in silence if it did not run, so the
  // test also verifies that it did.
  bool hooked = false;
  standin::SetDialogHook([&](HWND box) {
    hooked = true;
    EXPECT_EQ(box, 0xBEEF0042u);
    auto* params = static_cast<DialogParams*>(DlgEntryFind(0x12340042, DialogKeyPosition));
    ASSERT_NE(params, nullptr) << "found by the low 16 bits alone";
    EXPECT_EQ(params->dialogWindow, 0xBEEF0042u) << "all 32 bits stored";
    EXPECT_EQ(params->reserved, 0);
    EXPECT_EQ(params->callerValue, 0x7EADBEEF);
    EXPECT_EQ(params->fileDataHandle, record);
    EXPECT_EQ(params->prevEnabled, 5);
    EXPECT_EQ(params->nextEnabled, -1);
    // The box must not hold its lock on the record while it waits for the user.
    EXPECT_EQ(standin::LockCount(record), 0u);
    // A message for a window of the same low half finds the block too.
    EXPECT_EQ(DlgProcImgInfo(0x77770042, WM_COMMAND, 999, 0), 0);
  });
  // The flags 5 and -1 are expected in the block exactly as passed, not turned into 1.
  EXPECT_EQ(vxImgShowDlgFileData(0x7EADBEEF, 0, record, 0x5555, 5, -1), 1);
  EXPECT_TRUE(hooked);
  EXPECT_TRUE(Reports().empty());
}

// ---- Buttons -------------------------------------------------------------------

struct ButtonsCase {
  const char* name;
  int32_t prev, next;
  // The enabled flags count only for a button that is visible; for a hidden pair they are not
  // compared.
  bool prevVisible, prevEnabled, nextVisible, nextEnabled;
  bool okMoved;
};

// With two zeros both buttons are hidden and OK takes the place of Next. With one non-zero flag
// both stay visible and the button whose flag is zero is disabled. Any non-zero value counts,
// including -7 and 0x10000.
const ButtonsCase kButtons[] = {
    {"Neither", 0, 0, false, true, false, true, true},
    {"NextOnly", 0, 1, true, false, true, true, false},
    {"PrevOnly", 1, 0, true, true, true, false, false},
    {"Both", 1, 1, true, true, true, true, false},
    {"AnyNonZero", -7, 0x10000, true, true, true, true, false},
};

class PropertiesButtonsTest : public DialogsTest,
                              public ::testing::WithParamInterface<ButtonsCase> {};

TEST_P(PropertiesButtonsTest, Arrangement) {
  const ButtonsCase& c = GetParam();
  RECT okRect{};
  standin::SetDialogHook([&](HWND box) {
    HWND ok = GetDlgItem(box, IDOK);
    GetWindowRect(ok, &okRect);
    // GetWindowRect answers in screen coordinates, while the template gives places relative to the
    // box, so both corners are converted before the comparison.
    POINT topLeft{okRect.left, okRect.top}, bottomRight{okRect.right, okRect.bottom};
    ScreenToClient(box, &topLeft);
    ScreenToClient(box, &bottomRight);
    okRect = RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
    EXPECT_EQ(IsWindowVisible(GetDlgItem(box, IdcPrev)) != 0, c.prevVisible);
    EXPECT_EQ(IsWindowVisible(GetDlgItem(box, IdcNext)) != 0, c.nextVisible);
    EXPECT_TRUE(IsWindowVisible(ok));
  });
  EXPECT_EQ(vxImgShowDlgFileData(0, 0, PlainRecord(), 0, c.prev, c.next), 1);
  const standin::DialogSnapshot& box = *standin::LastDialog();
  const auto* prev = Control(box, IdcPrev);
  const auto* next = Control(box, IdcNext);
  const auto* ok = Control(box, IDOK);
  EXPECT_EQ(prev->visible, c.prevVisible);
  EXPECT_EQ(next->visible, c.nextVisible);
  if (c.prevVisible) {
    EXPECT_EQ(prev->enabled, c.prevEnabled);
  }
  if (c.nextVisible) {
    EXPECT_EQ(next->enabled, c.nextEnabled);
  }
  EXPECT_TRUE(ok->visible && ok->enabled);
  // The system gives the focus to the first tab stop that can take it.
  const int focus = c.prevVisible && c.prevEnabled   ? IdcPrev
                    : c.nextVisible && c.nextEnabled ? IdcNext
                                                     : IDOK;
  // With NextOnly, for example, Prev comes first in the tab order but is disabled, so the focus
  // goes to Next. With PrevOnly it stays on Prev.
  EXPECT_EQ(box.focusId, focus);
  // OK moves from x = 127 to x = 70, the place of Next, and keeps its height on the box and its
  // size.
  RECT expected = c.okMoved ? standin::DialogUnitsToPixels(70, 162, 50, 14)
                            : standin::DialogUnitsToPixels(127, 162, 50, 14);
  EXPECT_TRUE(SameRect(ok->rect, expected));
  EXPECT_TRUE(SameRect(okRect, expected));
  EXPECT_EQ(ok->movedWithRepaint, c.okMoved);
  // Next keeps its own place even when it is hidden and OK lies over it.
  EXPECT_TRUE(SameRect(next->rect, standin::DialogUnitsToPixels(70, 162, 50, 14)));
}

INSTANTIATE_TEST_SUITE_P(Flags, PropertiesButtonsTest, ::testing::ValuesIn(kButtons),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(DialogsTest, RenderingShowsWhatAPersonSees) {
  EXPECT_EQ(vxImgShowDlgFileData(0, 0, PlainRecord(), 0, 0, 1), 1);
  std::string picture = standin::RenderDialog(*standin::LastDialog());
  for (const char* seen :
       {"| Properties", "Attributes", "Data type:", "Black & White (1-bit)",
        "Name:", "c:\\images\\test.img", "299 Pixels/Inch", "300 KB", "[    (Prev)     ]",
        "[     Next      ]", "[      OK       ]", "disabled: Prev (201)\n"}) {
    EXPECT_NE(picture.find(seen), std::string::npos) << seen << "\n" << picture;
  }
  // The ampersand in N&ame marks the shortcut letter and must not be drawn as text.
  EXPECT_EQ(picture.find("N&ame"), std::string::npos);
  EXPECT_EQ(vxImgShowDlgFileData(0, 0, PlainRecord(), 0, 0, 0), 1);
  picture = standin::RenderDialog(*standin::LastDialog());
  EXPECT_NE(picture.find("hidden: Prev (201), Next (202)\n"), std::string::npos) << picture;
  // The two spaces behind the word match the padding of a drawn button but not the line that lists
  // Next (202) as hidden.
  EXPECT_EQ(picture.find("Next  "), std::string::npos) << picture;
}

// ---- Closing -------------------------------------------------------------------

struct CloseCase {
  const char* name;
  int32_t prev, next;
  standin::DialogAction action;
  // 1 stands for OK and every form of cancelling, 2 for Prev and 3 for Next.
  int32_t properties; // result of the properties box
  int ignored;        // actions the box did not take
};

constexpr standin::DialogAction Click(int id) {
  return {standin::DialogActionKind::Click, id, 0, 0, 0};
}
constexpr standin::DialogAction Key(standin::DialogActionKind kind) { return {kind, 0, 0, 0, 0}; }
// Sends the command straight to the box, so it arrives without any button being pressed and can
// carry a notification code or an id that no control has.
constexpr standin::DialogAction Command(WPARAM wParam) {
  return {standin::DialogActionKind::Send, 0, WM_COMMAND, wParam, 0};
}

// MAKEWPARAM puts the control id in the low word and the notification code in the high word; the
// box must go by the id alone, so IdcNext with code 0x1234 still gives 3. A click on the disabled
// Prev counts as ignored. Command 999 does not, because the box receives it and merely does
// nothing with it.
const CloseCase kCloses[] = {
    {"Ok", 1, 1, Click(IDOK), 1, 0},
    {"Prev", 1, 1, Click(IdcPrev), 2, 0},
    {"Next", 1, 1, Click(IdcNext), 3, 0},
    {"Escape", 1, 1, Key(standin::DialogActionKind::Escape), 1, 0},
    {"CloseCommand", 1, 1, Key(standin::DialogActionKind::SysClose), 1, 0},
    {"CloseMessage", 1, 1, Key(standin::DialogActionKind::Close), 1, 0},
    // Enter presses the default button, OK (the template's last), even while
    // Prev or Next has the focus.
    {"EnterWithFocusOnPrev", 1, 1, Key(standin::DialogActionKind::Enter), 1, 0},
    {"EnterWithFocusOnNext", 0, 1, Key(standin::DialogActionKind::Enter), 1, 0},
    {"EnterWithFocusOnOk", 0, 0, Key(standin::DialogActionKind::Enter), 1, 0},
    {"NotificationCodeIgnored", 1, 1, Command(MAKEWPARAM(IdcNext, 0x1234)), 3, 0},
    {"CancelNotification", 1, 1, Command(MAKEWPARAM(IDCANCEL, 5)), 1, 0},
    // Nothing happens on a disabled button or an unknown command; then OK.
    {"DisabledPrevThenOk", 0, 1, Click(IdcPrev), 1, 1},
    {"UnknownCommandThenOk", 1, 1, Command(999), 1, 0},
};

class CloseTest : public DialogsTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseTest, ResultOfEachWayOfClosing) {
  const CloseCase& c = GetParam();
  standin::QueueDialogAction(c.action);
  EXPECT_EQ(vxImgShowDlgFileData(0, 0, PlainRecord(), 0, c.prev, c.next), c.properties);
  EXPECT_EQ(standin::LastDialog()->ignoredActions, c.ignored);
  EXPECT_FALSE(standin::LastDialog()->endedByStandIn);
  // The format box ends with 1 whichever of its ways is taken.
  if (c.action.kind != standin::DialogActionKind::Click || c.action.id == IDOK) {
    // Clicks on Prev and Next are left out because the format box has no such buttons. The plain
    // commands are still sent to it, and they leave the result at 1.
    standin::QueueDialogAction(c.action);
    EXPECT_EQ(vxImgShowDlgFormatInfo(0, 0, 0), 1);
  }
  // Nothing is left in the queue, so each action reached the box it was meant for.
  EXPECT_EQ(standin::PendingDialogActions(), 0u);
  EXPECT_TRUE(Reports().empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, CloseTest, ::testing::ValuesIn(kCloses),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(DialogsTest, FormatBoxKeepsOtherCommandsOpen) {
  standin::QueueMessage(WM_COMMAND, 3, 0);
  standin::QueueMessage(WM_COMMAND, IdcPrev, 0);
  standin::QueueKey(standin::DialogActionKind::Enter);
  EXPECT_EQ(vxImgShowDlgFormatInfo(0, 0, 0), 1);
  // Both commands were answered with 0, meaning not handled, and it took the Enter behind them to
  // close the box.
  EXPECT_EQ(standin::LastDialog()->sendResults, (std::vector<INT_PTR>{0, 0}));
}

// Any result but -1 comes back as it is, unreported.
TEST_F(DialogsTest, OtherDialogResultsAreReturnedUnchanged) {
  for (INT_PTR ending : {0, 7}) {
    // Ends the box from outside its procedure, with a value its own buttons do not give. 0 is also
    // the result of a failed call, so the empty report list is what tells the two apart.
    standin::SetDialogHook([&](HWND box) { EndDialog(box, ending); });
    EXPECT_EQ(vxImgShowDlgFormatInfo(0, 0, 0), ending);
    EXPECT_EQ(vxImgShowDlgFileData(0, 0, PlainRecord(), 0, 1, 1), ending);
  }
  EXPECT_TRUE(Reports().empty());
}

// ---- Messages and the table -----------------------------------------------------

TEST_F(DialogsTest, FontMessageBeforeInitIsNotReported) {
  EXPECT_EQ(vxImgShowDlgFileData(0, 0, PlainRecord(), 0, 1, 1), 1);
  const std::vector<UINT>& messages = standin::LastDialog()->messages;
  ASSERT_GE(messages.size(), 2u);
  // WM_SETFONT arrives before WM_INITDIALOG, so at that moment the block does not know its window
  // yet and the lookup has to miss without a report.
  EXPECT_EQ(messages[0], static_cast<UINT>(WM_SETFONT));
  EXPECT_EQ(messages[1], static_cast<UINT>(WM_INITDIALOG));
  EXPECT_EQ(vxImgShowDlgFormatInfo(0, 0, 0), 1);
  EXPECT_EQ(standin::LastDialog()->messages[0], static_cast<UINT>(WM_SETFONT));
  EXPECT_TRUE(Reports().empty());
  // With no box on its way up, a window without a block is reported.
  EXPECT_EQ(DlgProcFormatInfo(0x00420042, WM_COMMAND, 999, 0), 0);
  // The same message as in a box that is opening, but no block is waiting now, so the miss is
  // reported.
  EXPECT_EQ(DlgProcImgInfo(0x00420042, WM_SETFONT, 0, 0), 0);
  const Report miss = rows::DlgEntryFindMissing;
  EXPECT_EQ(Reports(), (std::vector<Report>{miss, miss}));
}

// Twenty boxes open at once, each one opened from the one below; the 21st
// finds the table full.
TEST_F(DialogsTest, TwentyBoxesAtOnce) {
  int depth = 0;
  // Starts at a value the refused call is not expected to give, so the 0 checked below proves that
  // the call was made.
  int32_t refused = -1;
  std::vector<HWND> boxes;
  // The hook runs once for each box as it opens and opens the next one from inside itself, so all
  // the outer boxes are still up when the innermost is reached. The boxes then close from the
  // inside out.
  standin::SetDialogHook([&](HWND box) {
    boxes.push_back(box);
    ++depth;
    if (depth < DialogEntryCount) {
      int32_t inner = (depth % 2) ? vxImgShowDlgFileData(depth, box, PlainRecord(), 0, 1, 1)
                                  : vxImgShowDlgFormatInfo(depth, box, 0);
      EXPECT_EQ(inner, 1);
    } else {
      const uint32_t windows = standin::LiveWindows();
      refused = vxImgShowDlgFormatInfo(0, box, 0);
      // The refusal comes before a window is created, so the count must not change.
      EXPECT_EQ(standin::LiveWindows(), windows);
      // Every box still finds its own block.
      for (HWND open : boxes) {
        auto* params = static_cast<DialogParams*>(DlgEntryFind(open, 0));
        ASSERT_NE(params, nullptr);
        // Twenty blocks are searched by the low half of the window, so a lookup that returned a
        // neighbour's block would show here.
        EXPECT_EQ(params->dialogWindow, open);
      }
    }
  });
  EXPECT_EQ(vxImgShowDlgFileData(0, 0, PlainRecord(), 0, 1, 1), 1);
  EXPECT_EQ(depth, DialogEntryCount);
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(Reports(), std::vector<Report>{rows::DlgEntryAllocFull});
}

// ---- Colours ---------------------------------------------------------------------

TEST_F(DialogsTest, FormatBoxPaintsItsOwnGreyBackground) {
  const INT_PTR grey = static_cast<INT_PTR>(g_module.greyBrush);
  std::vector<standin::BkColorCall> direct;
  standin::SetDialogHook([&](HWND box) {
    // Drops calls recorded while the box was coming up, so that what follows comes from the direct
    // calls alone.
    standin::ClearBkColorCalls();
    for (UINT message :
         {WM_CTLCOLORMSGBOX, WM_CTLCOLOREDIT, WM_CTLCOLORLISTBOX, WM_CTLCOLORSCROLLBAR}) {
      EXPECT_EQ(DlgProcFormatInfo(box, message, 0x777, 0), 0) << message;
    }
    EXPECT_TRUE(standin::BkColorCalls().empty()) << "the device context is not touched";
    for (UINT message : {WM_CTLCOLORBTN, WM_CTLCOLORDLG, WM_CTLCOLORSTATIC}) {
      // Each message gets its own device context number, 0x700 plus the message, so a colour set
      // on the wrong context can be recognised.
      EXPECT_EQ(DlgProcFormatInfo(box, message, 0x700 + message, 0), grey) << message;
    }
    // Copied while the hook still runs, because the box's own painting adds further calls later.
    direct = standin::BkColorCalls();
  });
  EXPECT_EQ(vxImgShowDlgFormatInfo(0, 0, 0), 1);
  ASSERT_EQ(direct.size(), 3u);
  const UINT order[] = {WM_CTLCOLORBTN, WM_CTLCOLORDLG, WM_CTLCOLORSTATIC};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(direct[i].dc, 0x700 + order[i]);
    // The three colour bytes are equal, so the check does not depend on their order.
    EXPECT_EQ(direct[i].colour, 0xC0C0C0u);
  }
  const standin::DialogSnapshot& box = *standin::LastDialog();
  EXPECT_EQ(box.boxBrush, grey);
  for (const auto& c : box.controls) {
    EXPECT_TRUE(c.painted);
    // The direct calls above prove what the procedure answers; this proves that the painted
    // controls really got the brush.
    EXPECT_EQ(c.brush, grey) << c.className;
  }
  EXPECT_NE(standin::RenderDialog(box).find("background: light grey"), std::string::npos);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(DialogsTest, PropertiesBoxLeavesColoursToTheSystem) {
  EXPECT_EQ(vxImgShowDlgFileData(0, 0, PlainRecord(), 0, 1, 1), 1);
  EXPECT_TRUE(standin::BkColorCalls().empty());
  const standin::DialogSnapshot& box = *standin::LastDialog();
  // 0 means that the procedure gave no brush of its own, so the system's default colours apply.
  EXPECT_EQ(box.boxBrush, 0);
  for (const auto& c : box.controls) EXPECT_EQ(c.brush, 0);
}

// ---- Failures --------------------------------------------------------------------

struct FailureCase {
  const char* name;
  bool properties;
  int fault; // 0 table full, 1 no memory, 2 box cannot be created
  Report expected;
};

const FailureCase kFailures[] = {
    {"FormatTableFull", false, 0, rows::DlgEntryAllocFull},
    {"FormatNoMemory", false, 1, rows::DlgEntryAllocMemory},
    {"FormatNoBox", false, 2, rows::FormatInfoCreateDialog},
    {"PropertiesTableFull", true, 0, rows::DlgEntryAllocFull},
    {"PropertiesNoMemory", true, 1, rows::DlgEntryAllocMemory},
    {"PropertiesNoBox", true, 2, rows::ImgInfoCreateDialog},
};

class FailureTest : public DialogsTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, ReportedAndNothingLeftRegistered) {
  const FailureCase& c = GetParam();
  HGLOBAL record = PlainRecord();
  std::vector<void*> filling;
  if (c.fault == 0) {
    // Taken directly from the table without a box, so the test must free them itself before
    // TearDown checks that the table is empty.
    for (int i = 0; i < DialogEntryCount; ++i) filling.push_back(DlgEntryAlloc(24));
  }
  // Counted after the record and the filling blocks exist, so any difference later comes from the
  // failed call.
  const uint32_t blocks = standin::LiveBlocks();
  standin::ResetCounts();
  // Armed after the record was made, or the record's own GlobalAlloc would be the call that fails.
  if (c.fault == 1) standin::FailNth(standin::Call::GlobalAlloc, 1);
  if (c.fault == 2) standin::FailNth(standin::Call::DialogBox, 1);
  int32_t result =
      c.properties ? vxImgShowDlgFileData(0, 0, record, 0, 1, 1) : vxImgShowDlgFormatInfo(0, 0, 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Reports(), std::vector<Report>{c.expected});
  // The block is obtained before the box is created, so a full table or a lack of memory must end
  // the call without reaching DialogBox.
  EXPECT_EQ(standin::CallCount(standin::Call::DialogBox), c.fault == 2 ? 1u : 0u);
  EXPECT_EQ(standin::LastDialog(), nullptr) << "no box was shown";
  // When the box cannot be created, the block already obtained for it has to be released again.
  EXPECT_EQ(standin::LiveBlocks(), blocks);
  for (void* block : filling) EXPECT_EQ(DlgEntryFree(block), 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, FailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& test) { return std::string(test.param.name); });

// The module's resources without template 105 (renamed 905).
TEST_F(DialogsTest, MissingTemplateIsReportedAsNoBox) {
  std::vector<uint8_t> res(PluginResBytes, PluginResBytes + PluginResSize);
  bool renamed = false;
  // Walks the entries of the resource file. Each begins with its data size and header size as
  // 32-bit little-endian numbers, followed by its type and its name.
  for (size_t p = 0; p + 8 <= res.size() && !renamed;) {
    uint32_t dataSize = res[p] | res[p + 1] << 8 | res[p + 2] << 16 | uint32_t(res[p + 3]) << 24;
    uint32_t headerSize =
        res[p + 4] | res[p + 5] << 8 | res[p + 6] << 16 | uint32_t(res[p + 7]) << 24;
    // Type 5 and name 105 in their numeric form, each a 16-bit number behind the marker 0xFFFF.
    const uint8_t dialog105[] = {0xFF, 0xFF, 5, 0, 0xFF, 0xFF, 105, 0};
    if (std::memcmp(&res[p + 8], dialog105, 8) == 0) {
      // The number of the name is in the last two of the eight compared bytes, low byte first: 905
      // is written as 0x89, 0x03.
      res[p + 14] = 905 & 0xFF;
      res[p + 15] = 905 >> 8;
      renamed = true;
    }
    // Data is padded to a multiple of four, so 5 bytes of data take up 8. Without the rounding the
    // walk would lose its place at the next entry.
    p += headerSize + ((dataSize + 3) & ~3u);
  }
  // If no entry had been renamed, the calls below would run on unchanged resources and prove
  // nothing.
  ASSERT_TRUE(renamed);
  // The module instance is shared by all tests, so it is kept here and put back once both calls
  // are done.
  const HINSTANCE real = g_module.moduleInstance;
  g_module.moduleInstance = standin::RegisterModule(res.data(), res.size());
  EXPECT_EQ(vxImgShowDlgFormatInfo(0, 0, 0), 0);
  EXPECT_EQ(vxImgShowDlgFileData(0, 0, PlainRecord(), 0, 0, 0), 1) << "104 is still there";
  g_module.moduleInstance = real;
  // One report for the two calls: the format box fails as any box that cannot be created, and the
  // properties box, whose template is untouched, adds none.
  EXPECT_EQ(Reports(), std::vector<Report>{rows::FormatInfoCreateDialog});
}

} // namespace
