// The program's dialogs as data: controls by id, kind, text and position in dialog units.
#include "resources/DialogTemplates.h"

#include "resources/Language.h"

namespace ft {

namespace {

using K = ControlKind;

const std::vector<DialogTemplate>& JapaneseTemplates()
{
    static const std::vector<DialogTemplate> templates = {
        {10000,
         "Freshtrackについて",
         250,
         104,
         {
             {-1, K::Icon, "128", 10, 10, 21, 20},
             // Room for the four lines of the version text with a larger desktop font.
             {1012, K::Static, "", 40, 10, 200, 44},
             // Where the user's log is, so that a failure can be looked up afterwards.
             {-1, K::Static, "ログ ファイル freshtrack.log のフォルダ:", 40, 56, 200, 10},
             {1013, K::Static, "", 40, 66, 200, 12},
             {1, K::DefaultButton, "OK", 190, 84, 50, 14},
         }},
        {10001,
         "プロキシ設定",
         250,
         175,
         {
             {-1, K::GroupBox, "設定", 7, 7, 236, 80},
             {1000, K::DropDownList,
              "プロキシを使用しないで直接接続する\n既定のプロキシを使用して接続する\n手動でプロキシを設定する", 14, 20,
              222, 60},
             {-1, K::Static, "アドレス(&A)", 14, 40, 60, 10},
             {1001, K::Edit, "", 14, 51, 150, 14},
             {-1, K::Static, "ポート(&P)", 170, 40, 40, 10},
             {1002, K::NumberEdit, "", 170, 51, 40, 14},
             {1011, K::Button, "再読み込み(&R)", 170, 68, 66, 14},
             {-1, K::GroupBox, "パスワード", 7, 92, 236, 58},
             {1005, K::DropDownList, "なし\n手動設定\nプロンプト入力", 14, 104, 222, 60},
             {-1, K::Static, "ユーザ名(&U)", 14, 122, 60, 10},
             {1003, K::Edit, "", 14, 132, 105, 14},
             {-1, K::Static, "パスワード(&W)", 126, 122, 60, 10},
             {1004, K::PasswordEdit, "", 126, 132, 110, 14},
             {1, K::DefaultButton, "OK", 136, 155, 50, 14},
             {2, K::Button, "キャンセル", 193, 155, 50, 14},
         }},
        {10002,
         "Veltrax Freshtrack Wizard",
         414,
         277,
         {
             {1001, K::Browser, "", 0, 0, 414, 250},
             {32775, K::Button, "&Show All", 73, 256, 87, 14, false},
             {32777, K::Button, "Select &All", 81, 256, 50, 14, false},
             {32776, K::Button, "Select N&othing", 141, 256, 50, 14, false},
             {32773, K::Button, "&Configure...", 170, 256, 50, 14},
             {1003, K::Button, "< &Back", 238, 256, 50, 14},
             {1009, K::DefaultButton, "&Next >", 292, 256, 50, 14},
             {2, K::Button, "Cancel", 358, 256, 50, 14},
         }},
        {10003,
         "Freshtrack設定",
         250,
         190,
         {
             {-1, K::GroupBox, "スケジュール(&S)", 7, 7, 236, 34},
             {1004, K::DropDownList, "週一回\n毎日\n月一回\n手動", 14, 20, 222, 60},
             {-1, K::GroupBox, "ダウンロード方法(&D)", 7, 46, 236, 86},
             {1005, K::RadioButton, "Veltrax Tools ウェブサイト(&R)", 14, 58, 150, 12, true, true, true},
             {1010, K::Button, "プロキシ設定(&C)...", 164, 57, 72, 14},
             {1006, K::RadioButton, "ローカルまたはネットワークドライブ(&L)", 14, 80, 200, 12},
             {1008, K::Edit, "", 24, 95, 190, 14},
             {1007, K::Button, ".&..", 218, 95, 18, 14},
             // This user's own choices: changed by every user, for their account only.
             {1015, K::CheckBox, "公開されたらすぐにアップデートを受け取る", 10, 138, 230, 12},
             {1016, K::CheckBox, "テスト版 (ベータ) も受け取る", 10, 152, 230, 12},
             {1014, K::Button, "変更(&M)...", 7, 170, 60, 14, true, false},
             {1, K::DefaultButton, "OK", 136, 170, 50, 14},
             {2, K::Button, "キャンセル", 193, 170, 50, 14},
         }},
    };
    return templates;
}

// The same dialogs in English. Where an English text is longer, the control (and the dialog
// around it) is wider than its Japanese counterpart.
const std::vector<DialogTemplate>& EnglishTemplates()
{
    static const std::vector<DialogTemplate> templates = {
        {10000,
         "About Freshtrack",
         250,
         104,
         {
             {-1, K::Icon, "128", 10, 10, 21, 20},
             // Room for the four lines of the version text with a larger desktop font.
             {1012, K::Static, "", 40, 10, 200, 44},
             // Where the user's log is, so that a failure can be looked up afterwards.
             {-1, K::Static, "Folder of the log file freshtrack.log:", 40, 56, 200, 10},
             {1013, K::Static, "", 40, 66, 200, 12},
             {1, K::DefaultButton, "OK", 190, 84, 50, 14},
         }},
        {10001,
         "Proxy Settings",
         250,
         175,
         {
             {-1, K::GroupBox, "Settings", 7, 7, 236, 80},
             {1000, K::DropDownList,
              "Connect directly without a proxy\nConnect through the default proxy\nSet the proxy manually", 14, 20,
              222, 60},
             {-1, K::Static, "&Address", 14, 40, 60, 10},
             {1001, K::Edit, "", 14, 51, 150, 14},
             {-1, K::Static, "&Port", 170, 40, 40, 10},
             {1002, K::NumberEdit, "", 170, 51, 40, 14},
             {1011, K::Button, "&Reload", 170, 68, 66, 14},
             {-1, K::GroupBox, "Password", 7, 92, 236, 58},
             {1005, K::DropDownList, "None\nSet manually\nAsk when needed", 14, 104, 222, 60},
             {-1, K::Static, "&User name", 14, 122, 60, 10},
             {1003, K::Edit, "", 14, 132, 105, 14},
             {-1, K::Static, "Pass&word", 126, 122, 60, 10},
             {1004, K::PasswordEdit, "", 126, 132, 110, 14},
             {1, K::DefaultButton, "OK", 136, 155, 50, 14},
             {2, K::Button, "Cancel", 193, 155, 50, 14},
         }},
        {10002,
         "Veltrax Freshtrack Wizard",
         414,
         277,
         {
             {1001, K::Browser, "", 0, 0, 414, 250},
             {32775, K::Button, "&Show All", 73, 256, 87, 14, false},
             // Select All and Select Nothing (shown together, without Configure) and Configure
             // are wider than in Japanese so that their words are not cut.
             {32777, K::Button, "Select &All", 76, 256, 54, 14, false},
             {32776, K::Button, "Select N&othing", 134, 256, 72, 14, false},
             {32773, K::Button, "&Configure...", 170, 256, 60, 14},
             {1003, K::Button, "< &Back", 238, 256, 50, 14},
             {1009, K::DefaultButton, "&Next >", 292, 256, 50, 14},
             {2, K::Button, "Cancel", 358, 256, 50, 14},
         }},
        {10003,
         "Freshtrack Settings",
         250,
         190,
         {
             {-1, K::GroupBox, "&Schedule", 7, 7, 236, 34},
             {1004, K::DropDownList, "Once a week\nEvery day\nOnce a month\nManually", 14, 20, 222, 60},
             {-1, K::GroupBox, "&Download from", 7, 46, 236, 86},
             {1005, K::RadioButton, "Veltrax Tools &website", 14, 58, 140, 12, true, true, true},
             // "Proxy Settings..." needs more room than its Japanese label.
             {1010, K::Button, "&Proxy Settings...", 156, 57, 80, 14},
             {1006, K::RadioButton, "&Local or network drive", 14, 80, 200, 12},
             {1008, K::Edit, "", 24, 95, 190, 14},
             {1007, K::Button, ".&..", 218, 95, 18, 14},
             {1015, K::CheckBox, "Get updates as soon as they are published", 10, 138, 230, 12},
             {1016, K::CheckBox, "Also get test versions (beta)", 10, 152, 230, 12},
             {1014, K::Button, "&Change...", 7, 170, 60, 14, true, false},
             {1, K::DefaultButton, "OK", 136, 170, 50, 14},
             {2, K::Button, "Cancel", 193, 170, 50, 14},
         }},
    };
    return templates;
}

} // namespace

const DialogTemplate* FindDialogTemplate(int id)
{
    return FindDialogTemplate(id, CurrentLanguage());
}

const DialogTemplate* FindDialogTemplate(int id, Language language)
{
    for (const DialogTemplate& t : language == Language::Japanese ? JapaneseTemplates() : EnglishTemplates())
        if (t.id == id)
            return &t;
    return nullptr;
}

} // namespace ft
