// The program's user-interface strings (UTF-8), addressed by id, in Japanese and English.
#include "resources/StringTable.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace ft {
namespace {

struct Entry {
    // The lookup key. Within each table ids must rise strictly from one entry to the next, which
    // the static_asserts below enforce at compile time. Gaps such as 101, 117 or 205 to 239 are
    // allowed, and looking one of them up gives an empty string.
    unsigned id;
    // Texts with conversions are printf templates for FormatText and FormatString, so a percent
    // sign that must survive formatting is written %%, as in width=100%% of id 138. The arguments
    // must follow the conversions in order and type: id 126 takes a string, three ints, then three
    // strings. FormatString carries no printf format attribute, so nothing checks this at compile
    // time, and it passes the same arguments whichever language is current. In id 171 the numbered
    // forms (%1$i to %5$s, a POSIX extension to printf) let the first argument fill both
    // aria-valuenow and a colspan.
    std::string_view text;
};

// Both tables are kept sorted by id for the binary search below.
constexpr Entry
    kJapanese
        [] =
            {
                {100, "OLE の初期化が失敗しました。 OLEライブラリがバージョンが正しいかどうか確認してください。"},
                {102, "設定(&C)..."},
                {103, "< 戻る(&B)"},
                {104, "次へ(&N) >"},
                {105, "キャンセル"},
                {106, "完了(&n)"},
                {107, "閉じる"},
                {108, "Veltrax Freshtrack"},
                {109, "新しいアップデートがあります"},
                {110, "新しいアップデートはありません"},
                {111,
                 "<html>\n"
                 "<head>\n"
                 "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=shift_jis\">\n"
                 "<title>%s</title>\n"
                 "<link rel='stylesheet' href='update.css' type='text/css'>\n"
                 "<base target='Freshtrack' base='%s'>\n"
                 "</head>\n"
                 "<body>\n"
                 "<div class=brand>\n"
                 "<div class=icon><img src='icon.bmp' alt='' role=presentation></div>\n"
                 "<div class=logo><img src='logo.bmp' alt='Veltrax'></div>\n"
                 "</div>\n"
                 "<div class='main'>\n"
                 "<h1 id=pagetitle>%s</h1>\n"},
                {112,
                 "</div>\n"
                 "<div class='buttoninfo'>%s</div>\n"
                 "</body>\n"
                 "</html>"},
                {113,
                 "<p>本ウィザードは、ヴェルトラックス製品のバージョンアップを確実に行えるようガイドします。</p>\n"
                 " "},
                {114,
                 "<p><span class=title>Note:</span><br />このユーティリティはアップデート情報を受信するためにインターネット接続しますが個人データ等を送信することはありません。.<br />"},
                {115,
                 "<p>続けるには <b>次へ&gt;</b> をクリックしてください。<br />Freshtrackの設定を変更するには<b>設定...</b>をクリックしてください。</p>"},
                {116, "Freshtrack ウィザードへようこそ"},
                {118,
                 "<p>A problem has occurred in the page generation logic. The page you requested is not available.</p>"},
                {119, "<p>To close the Freshtrack Wizard, click <b>Close</b></p>"},
                {121, "Error - Page not available"},
                {122, "アプリケーションの選択"},
                {124,
                 "<p>アップデート対象とするアプリケーションを選択してください。選択を解除すると次回以降表示されません。対象アプリケーションを変更するには[全ｱﾌﾟﾘｹｰｼｮﾝ表示]ボタンをクリックして対象アプリケーションを選択しなおしてください。<BR>続けるには <b>次へ&gt;</b> をクリックしてください。</p>\n"
                 "<form class=list><span class=title>アップデート対象アプリケーション：</span>\n"
                 "<table border=1 cellpadding=0 cellspacing=0 width='100%'><tr><td><table border=0 cellpadding=1 cellspacing=0 width=100%>\n"
                 " <tr><th>アプリケーション</th><th>バージョン</th><th>インストール先</th></tr>\n"},
                {125, "</td></tr></table></table></form>"},
                {126,
                 "<tr><td><input type=checkbox %s name='%d' id='app%d'><label for='app%d'>%s</label></td><td>%s</td><td>%s</td></tr>"},
                {127, " "},
                {128, "完了"},
                {129, "<p>Freshtrack ウィザードは正常に終了しました。</p>"},
                {130, "<p>登録されているアプリケーションはありません。<p>"},
                {131, "<p>選択したアプリケーションはすべて最新になっています。<p>"},
                {132, "<p>選択されたアップデートはありません。<p>"},
                {134, "<p>Freshtrack ウィザードを閉じるには<b>完了</b>をクリックしてください。</p>"},
                {135, "<p>No applications were selected for interrogation.<p>"},
                {137, "アップデート情報の検索"},
                {138,
                 "<p>選択したアプリケーションのアップデート情報を取得しています。お待ちください。</p>\n"
                 "<p><span class=title id=progresstitle>アップデート情報 %i/%i</span><br>&nbsp;<table class=progress role=progressbar aria-labelledby='pagetitle progresstitle' aria-valuemin=0 aria-valuemax=%i aria-valuenow=%i border=1 bordercolor=blue cellspacing=0>\n"
                 " <tr><td class=todo><table cellpadding=0 border=0 cellspacing=0 width=100%%>\n"
                 "  <tr>"},
                {139, "<td class=%s>&nbsp;</td>"},
                {140,
                 "\n"
                 " </tr></table></td></tr></table></p>"},
                {141,
                 "<p>選択したアプリケーションのアップデート情報を取得しました。<BR>続けるには <b>次へ&gt;</b> をクリックしてください。</p>\n"
                 "<p>&nbsp;<br>&nbsp;<table class=progress role=progressbar aria-labelledby=pagetitle aria-valuemin=0 aria-valuemax=%i aria-valuenow=%i border=1 bordercolor=blue cellspacing=0><tr><td class=todo><table cellpadding=0 border=0 cellspacing=0 width=100%%>\n"
                 " <tr>"},
                {142, "アップデートのダウンロード"},
                {143,
                 "<p>選択したアップデートをダウンロードしています。お待ちください。</p>\n"
                 "<p><span class=title id=progresstitle>アップデートのダウンロード %i/%i</span><br>&nbsp;<table class=progress role=progressbar aria-labelledby='pagetitle progresstitle' aria-valuemin=0 aria-valuemax=%i aria-valuenow=%i border=1 bordercolor=blue cellspacing=0>\n"
                 " <tr><td class=todo><table cellpadding=0 border=0 cellspacing=0 width=100%%>\n"
                 "  <tr>"},
                {144, "<td class=%s>&nbsp;</td>"},
                {145,
                 "\n"
                 " </tr></table></td></tr></table></p>"},
                {146,
                 "<p>選択したアップデートがダウンロードされました。<BR>続けるには <b>次へ&gt;</b> をクリックしてください。</p>\n"
                 "<p>&nbsp;<br>&nbsp;<table class=progress role=progressbar aria-labelledby=pagetitle aria-valuemin=0 aria-valuemax=%i aria-valuenow=%i border=1 bordercolor=blue cellspacing=0><tr><td class=todo><table cellpadding=0 border=0 cellspacing=0 width=100%%>\n"
                 " <tr>"},
                {147, "アップデート実行"},
                {148,
                 "<p>選択したアップデートを適用します。お待ちください。</p>\n"
                 "<p><span class=title id=progresstitle>アップデート実行 %i of %i</span><br>&nbsp;<table class=progress role=progressbar aria-labelledby='pagetitle progresstitle' aria-valuemin=0 aria-valuemax=%i aria-valuenow=%i border=1 bordercolor=blue cellspacing=0>\n"
                 " <tr><td class=todo><table cellpadding=0 border=0 cellspacing=0 width=100%%>\n"
                 "  <tr>"},
                {149, "<td class=%s>&nbsp;</td>"},
                {150,
                 "\n"
                 " </tr></table></td></tr></table></p>"},
                {151,
                 "<p>選択したアップデートを実行しました。<BR>続けるには <b>次へ&gt;</b> をクリックしてください。</p>\n"
                 "<p>&nbsp;<br>&nbsp;<table class=progress role=progressbar aria-labelledby=pagetitle aria-valuemin=0 aria-valuemax=%i aria-valuenow=%i border=1 bordercolor=blue cellspacing=0><tr><td class=todo><table cellpadding=0 border=0 cellspacing=0 width=100%%>\n"
                 " <tr>"},
                {152, "アップデート選択"},
                {154,
                 "<p>適用したいアップデートを選択し、<b>次へ&gt;</b> をクリックしてください。</p>\n"
                 "<form class=list><span class=title>検出されたアップデート：</span>\n"},
                {155, "</form>"},
                {156,
                 "<p class='listitem'>\n"
                 "<input type=checkbox %s name=%i id='upd%i'><label for='upd%i' class='title'>%s</label><br />\n"
                 "インストール先： <span class='dest'>%s</span><br />\n"
                 "ダウンロードサイズ： <span class='size'>%s</span><br />\n"
                 " %s %s\n"
                 "</p><hr noshade>"},
                {157, "<a href='%s'>詳細&#8230;</a>"},
                {158, "<p>エラーが発生したため %s のアップデートは失敗しました。:<br>%s</p>"},
                {159, "<p>エラーが発生したため %s のダウンロードは失敗しました。:<br>%s</p>"},
                {160, "Unknown"},
                {161, "<p>Freshtrack ウィザードは正常に終了しませんでした。</p>"},
                {162,
                 "body,h1,td,th{background-color:white;color:black;text-align:left;vertical-align:top;font-family:Tahoma,Arial,Helvetica;font-size:8pt;}\r\n"
                 "body{margin:0;}\r\n"
                 "h1{font-size:12pt;color:blue;}\r\n"
                 "th{background-color:gray;text-align:left;}\r\n"
                 ".title,.size,.dest{font-weight:bold;}\r\n"
                 "table.progress{width:350;margin-left:10;box-shadow:2px 2px gray;}\r\n"
                 "td.done{background-color:blue;}\r\n"
                 "td.fail{background-color:red;}\r\n"
                 "td.load{background-image:linear-gradient(to right,blue,white);}\r\n"
                 "td.todo{}\r\n"
                 ".list{height:285;width:400;margin-left:10;overflow:auto;}\r\n"
                 ".listitem{text-indent:-20;margin-left:20;}\r\n"
                 "a:focus-visible,input:focus-visible,input:focus-visible+label,label:focus-visible{outline:2px solid #1a5fb4;outline-offset:1px;}\r\n"
                 "@media (prefers-color-scheme:dark){body,h1,td,th{background-color:#1e1e1e;color:#e8e8e8;}h1,a:link{color:#8ab4f8;}a:visited{color:#d7aefb;}th{background-color:#3c3c3c;}table.progress{border-color:#8ab4f8;box-shadow:2px 2px #5f6368;}td.done{background-color:#8ab4f8;}td.fail{background-color:#f28b82;}td.load{background-image:linear-gradient(to right,#8ab4f8,#1e1e1e);}a:focus-visible,input:focus-visible,input:focus-visible+label,label:focus-visible{outline-color:#fdd663;}}\r\n"
                 "div{position:absolute;}\r\n"
                 "div.brand{width:163;height:400;background-color:#F72921;left:0px;top:0px;}\r\n"
                 "div.icon{text-align:center;top:20px;width:163;}\r\n"
                 "div.logo{top:350px;width:163;background-color:#F72921;}\r\n"
                 "div.buttoninfo{bottom:0;left:173px;}\r\n"
                 "div.main{top:0px;left:173px;}\r\n"},
                {163,
                 "Could not determine FTP server name. Veltrax Tools Website setting may not have been configured correctly during the tool's installation. Please contact your service centre."},
                {164, "<p>アプリケーション %s のアップデート情報を読むことができません。</p>"},
                {165,
                 "Veltrax %s\n"
                 "Version: %s\n"
                 "\n"
                 "%s"},
                {166,
                 "ダウンロード元が正しくありません。\n"
                 "ローカルまたはネットワークパスが見つかりません。"},
                {167, "<br> '%s' のアップデート情報を調べることができません。"},
                {169, "サーバへの接続は失敗しました。"},
                {170,
                 "ファイル転送が失敗しました。再度アップデートを行ってください。\n"
                 "\n"
                 "CRC チェックサムエラー - expected 0x%08lX, read 0x%08lX"},
                {171,
                 "<p><span class=title id=downloadtitle>ダウンロード進行状況：</span><br>&nbsp;<table class=progress role=progressbar aria-labelledby=downloadtitle aria-describedby=downloadsize aria-valuemin=0 aria-valuemax=99 aria-valuenow=%1$i border=1 bordercolor=blue cellspacing=0>\n"
                 " <tr><td class=todo><table cellpadding=0 border=0 cellspacing=0 width=100%% cols=100>\n"
                 "  <tr><td class=done colspan=%1$i></td><td class=load>&nbsp;</td><td class=todo colspan=%2$i>\n"
                 "  </tr></table></td></tr></table></p>\n"
                 "<p id=downloadsize>&nbspダウンロード済みサイズ： %3$lu KB / %4$lu KB <br>&nbsp;ダウンロード残り時間： %5$s</p>"},
                {172, "全ｱﾌﾟﾘｹｰｼｮﾝ表示(&S)"},
                {173, "全選択（&A)"},
                {174, "全解除(&C)"},
                {175, "Japanese"},
                {176,
                 "<p>選択したアプリケーションのアップデート情報の取得を終了しましたが、一部のアップデート情報を取得できませんでした。理由は下に示します。<BR>取得できたアップデート情報で続けるには <b>次へ&gt;</b> をクリックしてください。</p>\n"
                 "<p>&nbsp;<br>&nbsp;<table class=progress role=progressbar aria-labelledby=pagetitle aria-valuemin=0 aria-valuemax=%i aria-valuenow=%i border=1 bordercolor=blue cellspacing=0><tr><td class=todo><table cellpadding=0 border=0 cellspacing=0 width=100%%>\n"
                 " <tr>"},
                {177,
                 "<p>アップデートのダウンロードはキャンセルされました。</p>\n"
                 "<p>&nbsp;<br>&nbsp;<table class=progress role=progressbar aria-labelledby=pagetitle aria-valuemin=0 aria-valuemax=%i aria-valuenow=%i border=1 bordercolor=blue cellspacing=0><tr><td class=todo><table cellpadding=0 border=0 cellspacing=0 width=100%%>\n"
                 " <tr>"},
                {178, "<p>キャンセルの前にダウンロードと確認を終えたアップデート：<br>%s</p>"},
                {179, "<p>キャンセルの前にダウンロードと確認を終えたアップデートはありません。</p>"},
                {180, "%s バイト"},
                {181, "%s バイト"},
                {182, "%s KB"},
                {183, "%s MB"},
                {184, "%s GB"},
                {185, "%s TB"},
                {186, "フォルダーの参照"},
                {187,
                 "<p>選択したアップデートのうち、インストールされなかったものがあります。各アップデートの結果を下に示します。<BR>続けるには <b>次へ&gt;</b> をクリックしてください。</p>\n"
                 "<p>&nbsp;<br>&nbsp;<table class=progress role=progressbar aria-labelledby=pagetitle aria-valuemin=0 aria-valuemax=%i aria-valuenow=%i border=1 bordercolor=blue cellspacing=0><tr><td class=todo><table cellpadding=0 border=0 cellspacing=0 width=100%%>\n"
                 " <tr>"},
                {188, "<p><span class=title>インストールされたアップデート：</span><br>%s</p>"},
                {189, "<p><span class=title>インストールに失敗したアップデート：</span><br>%s</p>"},
                {190, "<p><span class=title>実行されなかったアップデート：</span><br>%s</p>"},
                {191, "%s（バージョン %s）"},
                {192, "%s（バージョン %s）：%s"},
                {193, "必要なアップデート %s がインストールされなかったため実行されませんでした"},
                {194, "ダウンロードに失敗したためインストールされませんでした：%s"},
                {195,
                 "システムメッセージバス (D-Bus) が動作していないため、管理者権限を要求できませんでした。D-Bus を起動して（または管理者に依頼して）から、もう一度実行してください。"},
                {196,
                 "管理者権限の要求はキャンセルされました。もう一度実行し、求められたら管理者のパスワードを入力してください。"},
                {197,
                 "管理者権限が得られませんでした。このセッションで認証エージェントが動作していないか、このアカウントには権限がありません。polkit 認証エージェントが動作するデスクトップにログインするか、管理者に依頼してから、もう一度実行してください。"},
                {198,
                 "インストール補助プログラム (freshtrack-elv) または pkexec を起動できませんでした（%s）。Freshtrack を再インストールし、pkexec がインストールされていることを確認してから、もう一度実行してください。"},
                {199, "管理者権限を取得できませんでした（%s）。もう一度実行するか、管理者に依頼してください。"},
                {200,
                 "インストール補助プログラムがこのアップデートの前に終了したため（%s）、インストールされませんでした"},
                {201, "インストール補助プログラムを起動できなかったため実行されませんでした"},
                {202, "インストールがキャンセルされたため実行されませんでした"},
                {203,
                 "<p>選択したアップデートのうち、ダウンロードできなかったものがあります。理由を下に示します。ダウンロードできなかったアップデートはインストールされません。<BR>ダウンロードできたアップデートで続けるには <b>次へ&gt;</b> をクリックしてください。</p>\n"
                 "<p>&nbsp;<br>&nbsp;<table class=progress role=progressbar aria-labelledby=pagetitle aria-valuemin=0 aria-valuemax=%i aria-valuenow=%i border=1 bordercolor=blue cellspacing=0><tr><td class=todo><table cellpadding=0 border=0 cellspacing=0 width=100%%>\n"
                 " <tr>"},
                {204,
                 "<p>Freshtrack のデータフォルダーを使用できないため、登録されているアプリケーションを読み取れません。フォルダーを書き込めるようにしてから、もう一度実行してください。<br>%s</p>"},
                {240, "freshtrack: ディスプレイを開けません (%s)"},
                {241, "環境変数 DISPLAY が設定されていません"},
                {242, "<p>次のアプリケーションのアップデートを確認できませんでした。最新かどうかはわかりません。</p>"},
                {243, "<p>%s の確認に最後に成功した日時: %s</p>"},
                {244, "<p>%s の確認はまだ一度も成功していません。</p>"},
                {245, "アップデートを確認できませんでした"},
                {290,
                 "設定ファイル %s には信頼する鍵 (TrustedKeys、PublicKey) があるため、変更できるのは root だけです。鍵は、root が所有し root だけが書き込めるファイルからしか読み込まれません。"},
                {320, "チャンネルは管理者が設定しています (共通の Freshtrack.INI の Config にある Channel)。"},
                {370, "<p>変更部分だけをダウンロードしています：%s（インストーラー全体では %s）</p>"},
                {371,
                 "<p>変更部分からインストーラーを作れなかったため、インストーラー全体をダウンロードしています。</p>"},
                {372, "<p>%s：変更部分だけをダウンロードしました（%s、インストーラー全体では %s）</p>"},
                {400, "<p>%s のダウンロードはキャンセルされました。</p>"},
                {401, "アップデート情報のファイル名 \"%s\" は、ダウンロード元の中のファイルを指していません。"},
                {402, "%s: 前回の接続の失敗から %s 秒たっていないため、接続しませんでした (Config FTP_Timeout)。"},
                {403, "%s は取得しませんでした。サーバから次の試行まで待つよう求められています (残り %s 秒)。"},
                {404, "%s に一時ファイルを作成できません: %s"},
                {405, "%s のプロキシ設定に、不明な接続方法が指定されています (Proxy Type=%s)。"},
                {406, " ダウンロード済みの部分は削除しました。空き領域がなければ完了できません。"},
                {407, "フォルダー %s を作成できません: %s"},
                {408, "%s のアップデート情報は、上限の %s バイトを超えています (Config %s)。"},
                {409, "%s のダウンロードはキャンセルされました。"},
                {410, "%s へのアクセス中にエラーが発生しました: %s。"},
                {411, "%s を読み取れません: %s"},
                {412,
                 "インストーラー %s のサイズは %s バイトで、署名されたアップデート情報の %s バイトと一致しません。実行しません。"},
                {413,
                 "インストーラー %s の SHA-256 は %s で、署名されたアップデート情報の %s と一致しません。実行しません。"},
                {414, " ダウンロードが %s 回中断しました。受信したデータは次の試行のために残してあります。"},
                {415,
                 "アップデート \"%s\" (セクション [%s]、%s の署名されたアップデート情報) には正しい SHA256 と Bytes がないため、インストーラーのダウンロードも実行もしません。"},
                {416, "%s のダウンロードは %s バイト (%s) を超えたため、中止しました。"},
                {417, "予定のサイズ"},
                {418, "上限、%s"},
                {419, " サーバが通知したサイズは %s バイトです。"},
                {420, "サーバが通知した %s のサイズ \"%s\" を読み取れません。ファイルは受け取りませんでした。"},
                {421, "%s のダウンロードは、最低速度の毎秒 %s バイトを %s 秒間下回りました (Config %s)。"},
                {422, "プロキシ サーバ %s に接続できないため、%s を取得できません: %s"},
                {423, "プロキシ サーバ %s は %s への接続を拒否しました (ステータス %s): %s"},
                {424, "%s を取得できません: %s"},
                {425, "サーバから送られた %s の部分は、ここにある %s バイトの続きではありません (Content-Range: %s)。"},
                {426,
                 "サーバは %s に対してファイルの一部 (206) を返しましたが、どの部分かを示していない (Content-Range がない) ため、受け取りませんでした。"},
                {427, "%s のアップデート情報は、上限の %s 秒以内に届きませんでした (Config %s)。"},
                {428, "プロキシ サーバ %s は、保存されているユーザー名とパスワードを拒否しました。"},
                {429, "プロキシ サーバ %s からユーザー名とパスワードを求められましたが、入力されませんでした。"},
                {430, "%s のサーバから、次の試行まで %s 秒待つよう求められました (%s)。"},
                {431, "サーバはダウンロードを拒否しました (%s): %s"},
                {432, "通常のファイルではありません"},
                {433, "上限の %s バイトを超えています"},
                {434, "%s に作業用のフォルダーを作成できません: %s"},
                {435, "%s のアップデート情報は通常のファイルではありません。"},
                {436, " このファイルは %s バイトです。"},
                {437, "%s を削除できません: %s"},
                {438, "%s の検証済みのコピーを %s に書き込めません: %s"},
                {439, "%s に CurrentRefTime を書き込めません: %s"},
                {440, "%s のサーバはファイル全体の要求に「変更なし」と答えましたが、ここにはそのコピーがありません。"},
                {441, "検証済みの %s を %s の代わりに置けません: %s"},
                {442, "%s に書き込めません: %s"},
                {443, "%s を読み取れないため、検証子を記録できません: %s"},
                {444, "ダウンロード途中のファイルの記録 %s を書き込めません: %s"},
                {445, "ダウンロードしたファイル %s を %s として置けません: %s"},
                {446, "このユーザーのツールの別の確認が終わるのを待っている間に、確認はキャンセルされました。"},
                {447, "Freshtrack のデータフォルダーを準備できません。\n\n"},
                {448,
                 "\nこのフォルダーに書き込めるようになるまで、確認とダウンロードは失敗します。それまでウィザードは、ページのファイルを書かずにページを表示します。"},
                {449, "\n失敗は %s に記録されます。"},
                {450, "freshtrack: このユーザーの Freshtrack はすでに実行中です。"},
                {451, "freshtrack: このユーザーの Freshtrack はすでに実行中です。設定を開くよう依頼しました。"},
                {452,
                 "freshtrack: このユーザーの Freshtrack はすでに実行中です。ウィンドウを表示するよう依頼しました。"},
                {453,
                 "freshtrack: このユーザーの Freshtrack はすでに実行中ですが、応答がありません。通知領域のアイコンから開いてください。"},
                {454,
                 "freshtrack: このユーザーの Freshtrack はすでに実行中ですが、ウィンドウを表示する依頼に応答がありません。"},
                {455, "データフォルダー %s を作成できません: %s"},
                {456, "データフォルダー %s に書き込めません: %s"},
};

// The same ids in English. Markup, classes and conversions are those of the Japanese texts.
constexpr Entry kEnglish[] = {
    {100, "OLE initialization failed. Make sure that the OLE libraries are the correct version."},
    {102, "&Configure..."},
    {103, "< &Back"},
    {104, "&Next >"},
    {105, "Cancel"},
    {106, "Fi&nish"},
    {107, "Close"},
    {108, "Veltrax Freshtrack"},
    {109, "New updates are available"},
    {110, "No new updates are available"},
    {111,
     "<html>\n"
     "<head>\n"
     "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=shift_jis\">\n"
     "<title>%s</title>\n"
     "<link rel='stylesheet' href='update.css' type='text/css'>\n"
     "<base target='Freshtrack' base='%s'>\n"
     "</head>\n"
     "<body>\n"
     "<div class=brand>\n"
     "<div class=icon><img src='icon.bmp' alt='' role=presentation></div>\n"
     "<div class=logo><img src='logo.bmp' alt='Veltrax'></div>\n"
     "</div>\n"
     "<div class='main'>\n"
     "<h1 id=pagetitle>%s</h1>\n"},
    {112,
     "</div>\n"
     "<div class='buttoninfo'>%s</div>\n"
     "</body>\n"
     "</html>"},
    {113,
     "<p>This wizard guides you through updating your Veltrax products safely.</p>\n"
     " "},
    {114,
     "<p><span class=title>Note:</span><br />This utility connects to the Internet to receive update information, but it never sends any personal data.<br />"},
    {115, "<p>To continue, click <b>Next&gt;</b>.<br />To change the Freshtrack settings, click <b>Configure</b>.</p>"},
    {116, "Welcome to the Freshtrack Wizard"},
    {118, "<p>A problem has occurred in the page generation logic. The page you requested is not available.</p>"},
    {119, "<p>To close the Freshtrack Wizard, click <b>Close</b></p>"},
    {121, "Error - Page not available"},
    {122, "Choose Applications"},
    {124,
     "<p>Select the applications you want to update. An application you clear will not be shown again. To change the applications to update, click the [Show All] button and select them again.<BR>To continue, click <b>Next&gt;</b>.</p>\n"
     "<form class=list><span class=title>Applications to update:</span>\n"
     "<table border=1 cellpadding=0 cellspacing=0 width='100%'><tr><td><table border=0 cellpadding=1 cellspacing=0 width=100%>\n"
     " <tr><th>Application</th><th>Version</th><th>Installed in</th></tr>\n"},
    {125, "</td></tr></table></table></form>"},
    {126,
     "<tr><td><input type=checkbox %s name='%d' id='app%d'><label for='app%d'>%s</label></td><td>%s</td><td>%s</td></tr>"},
    {127, " "},
    {128, "Completed"},
    {129, "<p>The Freshtrack Wizard has completed successfully.</p>"},
    {130, "<p>No applications are registered.<p>"},
    {131, "<p>All the selected applications are up to date.<p>"},
    {132, "<p>No updates were selected.<p>"},
    {134, "<p>To close the Freshtrack Wizard, click <b>Finish</b>.</p>"},
    {135, "<p>No applications were selected for interrogation.<p>"},
    {137, "Retrieving Update Information"},
    {138,
     "<p>Retrieving update information for the selected applications. Please wait.</p>\n"
     "<p><span class=title id=progresstitle>Update information %i/%i</span><br>&nbsp;<table class=progress role=progressbar aria-labelledby='pagetitle progresstitle' aria-valuemin=0 aria-valuemax=%i aria-valuenow=%i border=1 bordercolor=blue cellspacing=0>\n"
     " <tr><td class=todo><table cellpadding=0 border=0 cellspacing=0 width=100%%>\n"
     "  <tr>"},
    {139, "<td class=%s>&nbsp;</td>"},
    {140,
     "\n"
     " </tr></table></td></tr></table></p>"},
    {141,
     "<p>The update information for the selected applications has been retrieved.<BR>To continue, click <b>Next&gt;</b>.</p>\n"
     "<p>&nbsp;<br>&nbsp;<table class=progress role=progressbar aria-labelledby=pagetitle aria-valuemin=0 aria-valuemax=%i aria-valuenow=%i border=1 bordercolor=blue cellspacing=0><tr><td class=todo><table cellpadding=0 border=0 cellspacing=0 width=100%%>\n"
     " <tr>"},
    {142, "Downloading Updates"},
    {143,
     "<p>Downloading the selected updates. Please wait.</p>\n"
     "<p><span class=title id=progresstitle>Downloading update %i/%i</span><br>&nbsp;<table class=progress role=progressbar aria-labelledby='pagetitle progresstitle' aria-valuemin=0 aria-valuemax=%i aria-valuenow=%i border=1 bordercolor=blue cellspacing=0>\n"
     " <tr><td class=todo><table cellpadding=0 border=0 cellspacing=0 width=100%%>\n"
     "  <tr>"},
    {144, "<td class=%s>&nbsp;</td>"},
    {145,
     "\n"
     " </tr></table></td></tr></table></p>"},
    {146,
     "<p>The selected updates have been downloaded.<BR>To continue, click <b>Next&gt;</b>.</p>\n"
     "<p>&nbsp;<br>&nbsp;<table class=progress role=progressbar aria-labelledby=pagetitle aria-valuemin=0 aria-valuemax=%i aria-valuenow=%i border=1 bordercolor=blue cellspacing=0><tr><td class=todo><table cellpadding=0 border=0 cellspacing=0 width=100%%>\n"
     " <tr>"},
    {147, "Installing Updates"},
    {148,
     "<p>Installing the selected updates. Please wait.</p>\n"
     "<p><span class=title id=progresstitle>Installing update %i of %i</span><br>&nbsp;<table class=progress role=progressbar aria-labelledby='pagetitle progresstitle' aria-valuemin=0 aria-valuemax=%i aria-valuenow=%i border=1 bordercolor=blue cellspacing=0>\n"
     " <tr><td class=todo><table cellpadding=0 border=0 cellspacing=0 width=100%%>\n"
     "  <tr>"},
    {149, "<td class=%s>&nbsp;</td>"},
    {150,
     "\n"
     " </tr></table></td></tr></table></p>"},
    {151,
     "<p>The selected updates have been installed.<BR>To continue, click <b>Next&gt;</b>.</p>\n"
     "<p>&nbsp;<br>&nbsp;<table class=progress role=progressbar aria-labelledby=pagetitle aria-valuemin=0 aria-valuemax=%i aria-valuenow=%i border=1 bordercolor=blue cellspacing=0><tr><td class=todo><table cellpadding=0 border=0 cellspacing=0 width=100%%>\n"
     " <tr>"},
    {152, "Choose Updates"},
    {154,
     "<p>Select the updates you want to install, then click <b>Next&gt;</b>.</p>\n"
     "<form class=list><span class=title>Updates found:</span>\n"},
    {155, "</form>"},
    {156,
     "<p class='listitem'>\n"
     "<input type=checkbox %s name=%i id='upd%i'><label for='upd%i' class='title'>%s</label><br />\n"
     "Installed in: <span class='dest'>%s</span><br />\n"
     "Download size: <span class='size'>%s</span><br />\n"
     " %s %s\n"
     "</p><hr noshade>"},
    {157, "<a href='%s'>Details&#8230;</a>"},
    {158, "<p>The update of %s failed because of an error:<br>%s</p>"},
    {159, "<p>The download of %s failed because of an error:<br>%s</p>"},
    {160, "Unknown"},
    {161, "<p>The Freshtrack Wizard did not complete successfully.</p>"},
    {162,
     "body,h1,td,th{background-color:white;color:black;text-align:left;vertical-align:top;font-family:Tahoma,Arial,Helvetica;font-size:8pt;}\r\n"
     "body{margin:0;}\r\n"
     "h1{font-size:12pt;color:blue;}\r\n"
     "th{background-color:gray;text-align:left;}\r\n"
     ".title,.size,.dest{font-weight:bold;}\r\n"
     "table.progress{width:350;margin-left:10;box-shadow:2px 2px gray;}\r\n"
     "td.done{background-color:blue;}\r\n"
     "td.fail{background-color:red;}\r\n"
     "td.load{background-image:linear-gradient(to right,blue,white);}\r\n"
     "td.todo{}\r\n"
     ".list{height:285;width:400;margin-left:10;overflow:auto;}\r\n"
     ".listitem{text-indent:-20;margin-left:20;}\r\n"
     "a:focus-visible,input:focus-visible,input:focus-visible+label,label:focus-visible{outline:2px solid #1a5fb4;outline-offset:1px;}\r\n"
     "@media (prefers-color-scheme:dark){body,h1,td,th{background-color:#1e1e1e;color:#e8e8e8;}h1,a:link{color:#8ab4f8;}a:visited{color:#d7aefb;}th{background-color:#3c3c3c;}table.progress{border-color:#8ab4f8;box-shadow:2px 2px #5f6368;}td.done{background-color:#8ab4f8;}td.fail{background-color:#f28b82;}td.load{background-image:linear-gradient(to right,#8ab4f8,#1e1e1e);}a:focus-visible,input:focus-visible,input:focus-visible+label,label:focus-visible{outline-color:#fdd663;}}\r\n"
     "div{position:absolute;}\r\n"
     "div.brand{width:163;height:400;background-color:#F72921;left:0px;top:0px;}\r\n"
     "div.icon{text-align:center;top:20px;width:163;}\r\n"
     "div.logo{top:350px;width:163;background-color:#F72921;}\r\n"
     "div.buttoninfo{bottom:0;left:173px;}\r\n"
     "div.main{top:0px;left:173px;}\r\n"},
    {163,
     "Could not determine FTP server name. Veltrax Tools Website setting may not have been configured correctly during the tool's installation. Please contact your service centre."},
    {164, "<p>Cannot read the update information for application %s.</p>"},
    {165,
     "Veltrax %s\n"
     "Version: %s\n"
     "\n"
     "%s"},
    {166,
     "The download source is not valid.\n"
     "The local or network path cannot be found."},
    {167, "<br> Cannot check the update information for '%s'."},
    {169, "The connection to the server failed."},
    {170,
     "The file transfer failed. Please run the update again.\n"
     "\n"
     "CRC checksum error - expected 0x%08lX, read 0x%08lX"},
    {171,
     "<p><span class=title id=downloadtitle>Download progress:</span><br>&nbsp;<table class=progress role=progressbar aria-labelledby=downloadtitle aria-describedby=downloadsize aria-valuemin=0 aria-valuemax=99 aria-valuenow=%1$i border=1 bordercolor=blue cellspacing=0>\n"
     " <tr><td class=todo><table cellpadding=0 border=0 cellspacing=0 width=100%% cols=100>\n"
     "  <tr><td class=done colspan=%1$i></td><td class=load>&nbsp;</td><td class=todo colspan=%2$i>\n"
     "  </tr></table></td></tr></table></p>\n"
     "<p id=downloadsize>&nbspDownloaded: %3$lu KB / %4$lu KB <br>&nbsp;Time remaining: %5$s</p>"},
    {172, "&Show All"},
    {173, "Select &All"},
    {174, "Select N&othing"},
    {175, "English"},
    {176,
     "<p>Retrieving update information for the selected applications has finished, but some of it could not be retrieved. The reasons are shown below.<BR>To continue with the update information that was retrieved, click <b>Next&gt;</b>.</p>\n"
     "<p>&nbsp;<br>&nbsp;<table class=progress role=progressbar aria-labelledby=pagetitle aria-valuemin=0 aria-valuemax=%i aria-valuenow=%i border=1 bordercolor=blue cellspacing=0><tr><td class=todo><table cellpadding=0 border=0 cellspacing=0 width=100%%>\n"
     " <tr>"},
    {177,
     "<p>The download of updates was cancelled.</p>\n"
     "<p>&nbsp;<br>&nbsp;<table class=progress role=progressbar aria-labelledby=pagetitle aria-valuemin=0 aria-valuemax=%i aria-valuenow=%i border=1 bordercolor=blue cellspacing=0><tr><td class=todo><table cellpadding=0 border=0 cellspacing=0 width=100%%>\n"
     " <tr>"},
    {178, "<p>Updates downloaded and checked before the cancellation:<br>%s</p>"},
    {179, "<p>No updates were downloaded and checked before the cancellation.</p>"},
    {180, "%s byte"},
    {181, "%s bytes"},
    {182, "%s KB"},
    {183, "%s MB"},
    {184, "%s GB"},
    {185, "%s TB"},
    {186, "Browse for folder"},
    {187,
     "<p>Not all of the selected updates were installed. What happened to each update is listed below.<BR>To continue, click <b>Next&gt;</b>.</p>\n"
     "<p>&nbsp;<br>&nbsp;<table class=progress role=progressbar aria-labelledby=pagetitle aria-valuemin=0 aria-valuemax=%i aria-valuenow=%i border=1 bordercolor=blue cellspacing=0><tr><td class=todo><table cellpadding=0 border=0 cellspacing=0 width=100%%>\n"
     " <tr>"},
    {188, "<p><span class=title>Installed:</span><br>%s</p>"},
    {189, "<p><span class=title>Failed:</span><br>%s</p>"},
    {190, "<p><span class=title>Not run:</span><br>%s</p>"},
    {191, "%s (version %s)"},
    {192, "%s (version %s): %s"},
    {193, "not run because the update it requires, %s, was not installed"},
    {194, "not installed because its download failed: %s"},
    {195,
     "Administrator rights could not be requested because the system message bus (D-Bus) is not running; start it, or ask your administrator to, then try again."},
    {196,
     "The request for administrator rights was cancelled; try again and enter the administrator password when asked."},
    {197,
     "Administrator rights were not granted: no authentication agent is running in this session, or your account is not allowed; log in to a desktop that runs a polkit authentication agent, or ask your administrator, then try again."},
    {198,
     "The installation helper (freshtrack-elv) or pkexec could not be started (%s); reinstall Freshtrack and make sure pkexec is installed, then try again."},
    {199, "Administrator rights could not be obtained (%s); try again, or ask your administrator."},
    {200, "not installed because the installation helper ended (%s) before it reached this update"},
    {201, "not run because the installation helper could not be started"},
    {202, "not run because the installation was cancelled"},
    {203,
     "<p>Not all of the selected updates were downloaded; the reasons are shown below. Updates that were not downloaded will not be installed.<BR>To continue with those that were downloaded, click <b>Next&gt;</b>.</p>\n"
     "<p>&nbsp;<br>&nbsp;<table class=progress role=progressbar aria-labelledby=pagetitle aria-valuemin=0 aria-valuemax=%i aria-valuenow=%i border=1 bordercolor=blue cellspacing=0><tr><td class=todo><table cellpadding=0 border=0 cellspacing=0 width=100%%>\n"
     " <tr>"},
    {204,
     "<p>Freshtrack cannot use its data folder, so the registered applications cannot be read; make the folder writable, then run the wizard again.<br>%s</p>"},
    {240, "freshtrack: cannot open the display (%s)"},
    {241, "DISPLAY is not set"},
    {242, "<p>Checking for updates failed for the applications below: whether they are up to date is not known.</p>"},
    {243, "<p>The last successful check of %s was at %s.</p>"},
    {244, "<p>No check of %s has succeeded yet.</p>"},
    {245, "Could not check for updates"},
    {290,
     "Only root can change the settings file %s: it holds trusted keys (TrustedKeys, PublicKey), and keys are taken only from a file that root owns and only root can write."},
    {320, "The administrator has set the channel (Channel in section Config of the common Freshtrack.INI)."},
    {370, "<p>Only the changes are downloaded: %s instead of %s.</p>"},
    {371, "<p>The installer could not be rebuilt from its changes; the whole installer is downloaded.</p>"},
    {372, "<p>%s: only the changes were downloaded, %s instead of %s.</p>"},
    {400, "<p>The download of %s was cancelled.</p>"},
    {401, "The file name \"%s\" given by the update information does not name a file inside the update source."},
    {402, "%s: not tried, a connection failed less than %s seconds ago (Config FTP_Timeout)."},
    {403, "%s was not fetched: the server asked to wait before the next try, %s s are left."},
    {404, "Cannot create a temporary file in %s: %s"},
    {405, "The proxy settings in %s name an unknown connection type (Proxy Type=%s)."},
    {406, " What had been downloaded was removed: it cannot be finished without free space there."},
    {407, "Cannot create the folder %s: %s"},
    {408, "The update information at %s is larger than the limit of %s bytes (Config %s)."},
    {409, "The download of %s was cancelled."},
    {410, "An error occurred while accessing %s: %s."},
    {411, "Cannot read %s: %s"},
    {412, "The installer %s has %s bytes, not the %s bytes the signed update information gives; it is not run."},
    {413, "The installer %s has the SHA-256 %s, not %s as the signed update information gives; it is not run."},
    {414, " The download broke off %s times; the bytes received are kept for the next attempt."},
    {415,
     "The update \"%s\" (section [%s] of the signed update information of %s) gives no sound SHA256 and Bytes; its installer is neither downloaded nor run."},
    {416, "The download of %s is larger than the %s bytes %s; it was stopped."},
    {417, "expected"},
    {418, "allowed (%s)"},
    {419, " The server announced %s bytes."},
    {420, "The server gave a size for %s that cannot be read: \"%s\". The file was not taken."},
    {421, "The download of %s was slower than the minimum of %s bytes per second over %s seconds (Config %s)."},
    {422, "Cannot reach the proxy server %s to fetch %s: %s"},
    {423, "The proxy server %s refused the connection to %s (status %s): %s"},
    {424, "Cannot fetch %s: %s"},
    {425, "The server sent a part of %s that does not continue the %s bytes already here (Content-Range: %s)."},
    {426,
     "The server answered %s with a part of the file (206) that does not say which part it is (no Content-Range); it was not taken."},
    {427, "The update information at %s did not arrive within the limit of %s seconds (Config %s)."},
    {428, "The proxy server %s rejected the stored user name and password."},
    {429, "The proxy server %s asked for a user name and password, and none was given."},
    {430, "The server at %s asked to wait %s s before the next try (%s)."},
    {431, "The server refused the download (%s): %s"},
    {432, "it is not a regular file"},
    {433, "it is larger than the limit of %s bytes"},
    {434, "Cannot create a private folder in %s: %s"},
    {435, "The update information at %s is not a regular file."},
    {436, " It has %s bytes."},
    {437, "Cannot remove %s: %s"},
    {438, "Cannot write the verified copy of %s to %s: %s"},
    {439, "Cannot write CurrentRefTime to %s: %s"},
    {440,
     "The server at %s answered \"not modified\" to a request for the whole file, and no copy of it is kept here."},
    {441, "Cannot put the verified %s in place of %s: %s"},
    {442, "Cannot write %s: %s"},
    {443, "Cannot read %s to record its validator: %s"},
    {444, "Cannot write the record of the partial download %s: %s"},
    {445, "Cannot place the downloaded file %s as %s: %s"},
    {446, "The check was cancelled while it waited for another check of this user's tools to end."},
    {447, "Freshtrack cannot prepare its data folders.\n\n"},
    {448,
     "\nChecks and downloads fail until it can be written; meanwhile the wizard shows its pages without their files."},
    {449, "\nFailures are recorded in %s."},
    {450, "freshtrack: Freshtrack is already running for this user."},
    {451, "freshtrack: Freshtrack is already running for this user; its settings were asked to open."},
    {452, "freshtrack: Freshtrack is already running for this user; its window was asked to come back."},
    {453,
     "freshtrack: Freshtrack is already running for this user, and did not answer; open it from its icon in the notification area."},
    {454,
     "freshtrack: Freshtrack is already running for this user, and did not answer the request to show its window."},
    {455, "Cannot create the data folder %s: %s"},
    {456, "Cannot write the data folder %s: %s"},
};

// Returns true only when every id is strictly greater than the one before it, so it rejects both a
// misplaced entry and a repeated id. Example: ids 100, 102, 102 fail at i = 2 because 102 >= 102,
// while 100, 102, 103 pass. Being constexpr, it can run during compilation for the static_asserts
// below. The template parameter N takes the array's length from its type, so the tables need no
// separate count.
template <std::size_t N>
constexpr bool IsSortedById(const Entry (&table)[N])
{
    // Starts at 1 so each entry is compared with its predecessor. A one-entry table skips the loop
    // and counts as sorted.
    for (std::size_t i = 1; i < N; ++i) {
        // The >= test rejects equal neighbours as well as descending ones. With a duplicated id,
        // lower_bound in Find would always stop on the first copy, and the second could never be
        // returned.
        if (table[i - 1].id >= table[i].id) {
            return false;
        }
    }
    return true;
}
// Editing the table out of order stops the build here. Otherwise lookups would go wrong at run
// time: lower_bound relies on ascending ids, and on an unsorted table it can stop on the wrong
// entry, so Find would return an empty string for an id that is present.
static_assert(IsSortedById(kJapanese), "string table must be sorted by id without duplicates");
// The English table is checked separately by the same rule, because Find searches each language on
// its own.
static_assert(IsSortedById(kEnglish), "string table must be sorted by id without duplicates");
// Compares only the numbers of entries. Two tables of equal length whose ids differ still compile,
// so keeping the ids matched pair by pair is up to whoever edits them. A mismatched id would
// resolve in one language and give an empty string in the other.
static_assert(std::size(kJapanese) == std::size(kEnglish), "both languages hold the same ids");

// Returns a copy of the text for id, or an empty string when the table has no such id. An empty
// result looks the same as an empty text, so a caller that needs to detect a missing id must treat
// empty as absent. It works on either table, since both share the Entry layout and the
// sorted-by-id rule.
template <std::size_t N>
std::string Find(const Entry (&table)[N], unsigned id)
{
    // lower_bound finds the first entry whose id is not less than the requested one in O(log N)
    // comparisons. The lambda compares an entry with the bare unsigned key, so no temporary Entry
    // is built. Example: for id 101 it stops on the entry for 102, the first id not below 101.
    const auto it = std::lower_bound(std::begin(table), std::end(table), id,
                                     [](const Entry& e, unsigned key) { return e.id < key; });
    // There are two ways to miss. The id can lie past the last entry (500 is beyond 456, so the
    // result is end), or lower_bound can stop on a larger id (101 stops at 102). Either way the
    // neighbour's text is not returned.
    if (it == std::end(table) || it->id != id) {
        // A missing id produces no exception or assertion. Through FormatString the empty template
        // goes to vsnprintf, which reports a length of 0, and FormatV then returns an empty string
        // as well, so the caller sees blank text.
        return {};
    }
    // Copies the view's characters into an owned string. FormatString passes c_str() of this
    // result as its template, which needs the terminator that a std::string guarantees and a
    // string_view does not.
    return std::string(it->text);
}

} // namespace

// Asks CurrentLanguage on every call instead of storing the answer. FormatString reaches the
// tables through this overload, so its templates follow the same language choice.
std::string LoadString(unsigned id)
{
    return LoadString(CurrentLanguage(), id);
}

// Searches only the table of the requested language. An id absent there yields an empty string
// even if the other table holds it, because there is no fallback lookup.
std::string LoadString(Language language, unsigned id)
{
    // Only Language::Japanese selects the Japanese table. Every other value of Language gets the
    // English texts, so English also serves any further language value.
    return language == Language::Japanese ? Find(kJapanese, id) : Find(kEnglish, id);
}

} // namespace ft
