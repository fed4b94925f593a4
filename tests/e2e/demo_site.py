"""The demo CRM: a few pages the test server (harness.TestServer) serves at the CRM host, enough to show
what the program does with a CRM: a login page, a start page whose theme the bar follows, a page to open
in a tab, a notification with an unread count, and a download. scripts/demo.py serves it to the demo
build; demo_e2e.py walks through it as a user would.

Any user name and password log in; the login is a cookie that lasts seven days, as a CRM's "remember me"
does: the user's name signed with the site's key. scripts/demo.py keeps the key in the demo's folder, so a
login outlasts the program's and the server's restarts; without a key of its own the site makes one for its
run, and each run starts at the login page."""

import base64
import hashlib
import hmac
import html
import http.cookies
import secrets
import urllib.parse

import harness

SESSION_COOKIE = "kelvo_demo_oturum"
SESSION_DAYS = 7
REPORT_NAME = "aylik-rapor.csv"
REPORT = ("Müşteri;Teklif;Tutar (TL)\n"
          "Yılmaz Tekstil;Yıllık bakım;48.000\n"
          "Deniz Lojistik;Filo takibi;125.500\n"
          "Çınar Gıda;Saha satış;36.750\n").encode("utf-8")

# The themes the start page offers: the class the page script reads the scheme from and the colours it
# reports (the bar draws its tabs and buttons in them).
THEMES = {
    "acik": ("theme-light", {"bg": "#f8fafc", "panel": "#ffffff", "border": "#d7dee8", "text": "#0f172a",
                             "text-muted": "#64748b", "accent": "#2563eb"}),
    "koyu": ("theme-dark", {"bg": "#0f172a", "panel": "#1e293b", "border": "#334155", "text": "#e2e8f0",
                            "text-muted": "#94a3b8", "accent": "#38bdf8"}),
    "deniz": ("theme-dark", {"bg": "#042f2e", "panel": "#115e59", "border": "#0f766e", "text": "#ecfeff",
                             "text-muted": "#99f6e4", "accent": "#f59e0b"}),
}
DEFAULT_THEME = "acik"
THEME_LABELS = (("acik", "Açık"), ("koyu", "Koyu"), ("deniz", "Deniz"))

CUSTOMERS = (("Yılmaz Tekstil", "Bursa", "Ayşe Yılmaz"), ("Deniz Lojistik", "İzmir", "Mert Deniz"),
             ("Çınar Gıda", "Konya", "Elif Çınar"), ("Kaya Yapı", "Ankara", "Burak Kaya"))


def _theme_css():
    rules = []
    for name, (_, colours) in THEMES.items():
        values = ";".join("--color-%s:%s" % item for item in colours.items())
        rules.append(':root[data-tema="%s"]{%s}' % (name, values))
    return "\n".join(rules)


STYLE = """
%s
* { box-sizing: border-box; }
body { margin: 0; background: var(--color-bg); color: var(--color-text); font: 15px/1.5 sans-serif; }
header { display: flex; align-items: center; gap: 16px; padding: 14px 28px; background: var(--color-panel);
         border-bottom: 1px solid var(--color-border); }
header h1 { margin: 0; font-size: 19px; flex: 1; }
header a, .muted { color: var(--color-text-muted); }
main { max-width: 980px; margin: 0 auto; padding: 24px 28px; display: grid; gap: 18px;
       grid-template-columns: repeat(auto-fill, minmax(280px, 1fr)); }
section, form { background: var(--color-panel); border: 1px solid var(--color-border); border-radius: 10px;
                padding: 18px 20px; }
h2 { margin: 0 0 8px; font-size: 16px; }
p { margin: 0 0 12px; }
button, .button { display: inline-block; margin: 0 6px 6px 0; padding: 8px 14px; border-radius: 6px;
                  border: 1px solid var(--color-accent); background: var(--color-accent); color: #fff;
                  font: inherit; text-decoration: none; cursor: pointer; }
button.secondary { background: transparent; color: var(--color-text); border-color: var(--color-border); }
.count { font-weight: 700; color: var(--color-accent); }
table { width: 100%%; border-collapse: collapse; }
td, th { text-align: left; padding: 8px; border-bottom: 1px solid var(--color-border); }
form { max-width: 380px; margin: 12vh auto 0; }
label { display: block; margin: 10px 0 4px; }
input { width: 100%%; padding: 8px; border: 1px solid var(--color-border); border-radius: 6px; font: inherit;
        background: var(--color-bg); color: var(--color-text); }
.error { color: #dc2626; }
""" % _theme_css()

# Sets the theme kept in the page's storage before the body is drawn; setTheme changes and keeps it.
THEME_JS = """
(function () {
  var CLASSES = %s;
  window.setTheme = function (name) {
    if (!CLASSES[name]) name = "%s";
    var root = document.documentElement;
    root.setAttribute("data-tema", name);
    root.classList.remove("theme-light", "theme-dark");
    root.classList.add(CLASSES[name]);
    try { localStorage.setItem("demo-tema", name); } catch (e) {}
  };
  var kept = null;
  try { kept = localStorage.getItem("demo-tema"); } catch (e) {}
  window.setTheme(kept);
})();
""" % ("{" + ",".join('"%s":"%s"' % (name, value[0]) for name, value in THEMES.items()) + "}", DEFAULT_THEME)

# The start page's unread count, its notification and its answer to the page script's question.
START_JS = """
(function () {
  var unread = 0;
  function tell() {
    document.getElementById("unread").textContent = String(unread);
    window.dispatchEvent(new CustomEvent("kelvo:unread", { detail: { count: unread } }));
  }
  window.addEventListener("kelvo:request-unread", tell);
  document.getElementById("notify").addEventListener("click", function () {
    var status = document.getElementById("notify-status");
    if (typeof Notification === "undefined") { status.textContent = "Bu görünümde bildirim yok."; return; }
    Notification.requestPermission().then(function (permission) {
      if (permission !== "granted") { status.textContent = "Bildirim izni verilmedi."; return; }
      unread += 1;
      tell();
      var n = new Notification("Yeni mesaj", { body: "Ayşe Yılmaz: Teklifi bugün gönderebilir misiniz?" });
      n.onclick = function () { status.textContent = "Bildirime tıklandı."; };
      status.textContent = "Bildirim gönderildi.";
    });
  });
  document.getElementById("read").addEventListener("click", function () { unread = 0; tell(); });
  document.getElementById("open-tab").addEventListener("click", function () {
    window.open("/musteriler", "_blank");
  });
})();
"""


def _page(title, body, agent, script=""):
    head = "<script>%s</script>" % harness.AGENT_JS if agent else ""
    return ("<!doctype html><html lang=\"tr\"><head><meta charset=\"utf-8\"><title>%s</title>%s"
            "<style>%s</style><script>%s</script></head><body>%s%s</body></html>" %
            (html.escape(title), head, STYLE, THEME_JS, body, "<script>%s</script>" % script if script else ""))


def _header(name):
    return ("<header><h1>Kelvo CRM <span class=\"muted\">· demo</span></h1><span>%s</span>"
            "<a href=\"/cikis\">Çıkış</a></header>" % html.escape(name))


def login_page(agent=False, error=""):
    message = "<p class=\"error\">%s</p>" % html.escape(error) if error else ""
    body = ("<form method=\"post\" action=\"/giris\"><h2>Kelvo CRM'e giriş</h2>"
            "<p class=\"muted\">Bu, programın demo CRM'idir: bu bilgisayarda çalışır ve her kullanıcı adı ile "
            "parolayı kabul eder.</p>%s"
            "<label for=\"kullanici\">Kullanıcı adı</label><input id=\"kullanici\" name=\"kullanici\" value=\"demo\">"
            "<label for=\"parola\">Parola</label><input id=\"parola\" name=\"parola\" type=\"password\">"
            "<p></p><button id=\"giris\" type=\"submit\">Giriş yap</button></form>" % message)
    return _page("Giriş · Kelvo CRM", body, agent)


def start_page(name, agent=False):
    themes = "".join("<button class=\"secondary\" id=\"tema-%s\" onclick=\"setTheme('%s')\">%s</button>" %
                     (key, key, label) for key, label in THEME_LABELS)
    body = (_header(name) + "<main>"
            "<section><h2>Tema</h2><p>Pencerenin üst çubuğu sayfanın temasına uyar.</p>%s</section>"
            "<section><h2>Sekmeler</h2><p>Sayfanın açtığı pencere ve çubuktaki + düğmesi yeni sekme olur.</p>"
            "<button id=\"open-tab\">Müşterileri yeni sekmede aç</button></section>"
            "<section><h2>Bildirimler</h2><p>Okunmamış: <span class=\"count\" id=\"unread\">0</span></p>"
            "<button id=\"notify\">Bildirim gönder</button><button class=\"secondary\" id=\"read\">Okundu say</button>"
            "<p class=\"muted\" id=\"notify-status\"></p></section>"
            "<section><h2>İndirme</h2><p>Dosya indirme klasörünüze kaydedilir.</p>"
            "<a class=\"button\" id=\"download\" href=\"/indir/%s\" download>Aylık raporu indir</a></section>"
            "</main>" % (themes, REPORT_NAME))
    return _page("Kelvo CRM", body, agent, START_JS)


def customers_page(name, agent=False):
    rows = "".join("<tr><td>%s</td><td>%s</td><td>%s</td></tr>" % tuple(html.escape(c) for c in row)
                   for row in CUSTOMERS)
    body = (_header(name) + "<main><section style=\"grid-column:1/-1\"><h2>Müşteriler</h2><table>"
            "<tr><th>Firma</th><th>Şehir</th><th>Yetkili</th></tr>%s</table></section></main>" % rows)
    return _page("Müşteriler · Kelvo CRM", body, agent)


class DemoSite:
    """The demo CRM's routes on a harness.TestServer; agent: its pages carry the test agent."""

    def __init__(self, server, agent=False, key=None):
        self.agent = agent
        self.key = key or secrets.token_bytes(32)
        server.route("/", self._signed_in(start_page))
        server.route("/musteriler", self._signed_in(customers_page))
        server.route("/giris", self._login)
        server.route("/cikis", self._logout)
        server.route("/indir/" + REPORT_NAME, self._signed_in(self._report))

    def _user(self, request):
        cookies = http.cookies.SimpleCookie()
        try:
            cookies.load(request.headers.get("Cookie") or "")
        except http.cookies.CookieError:
            return None
        morsel = cookies.get(SESSION_COOKIE)
        if not morsel or "." not in morsel.value:
            return None
        encoded, signature = morsel.value.rsplit(".", 1)
        if not hmac.compare_digest(signature, self._signature(encoded)):
            return None
        try:
            return base64.urlsafe_b64decode(encoded.encode("ascii")).decode("utf-8")
        except ValueError:
            return None

    def _signature(self, encoded):
        return hmac.new(self.key, encoded.encode("ascii"), hashlib.sha256).hexdigest()

    def _signed_in(self, page):
        def answer(request):
            name = self._user(request)
            if name is None:
                return (303, "text/html; charset=utf-8", "", {"Location": "/giris"})
            result = page(name, self.agent)
            return result if isinstance(result, tuple) else (200, "text/html; charset=utf-8", result)

        return answer

    def _report(self, name, agent):
        return (200, "text/csv; charset=utf-8", REPORT,
                {"Content-Disposition": "attachment; filename=\"%s\"" % REPORT_NAME})

    def _login(self, request):
        if request.method != "POST":
            return (200, "text/html; charset=utf-8", login_page(self.agent))
        form = urllib.parse.parse_qs(request.body.decode("utf-8", "replace"))
        name = (form.get("kullanici") or [""])[0].strip()
        password = (form.get("parola") or [""])[0]
        if not name or not password:
            return (200, "text/html; charset=utf-8", login_page(self.agent, "Kullanıcı adı ve parola gerekli."))
        encoded = base64.urlsafe_b64encode(name[:64].encode("utf-8")).decode("ascii")
        session = encoded + "." + self._signature(encoded)
        return (303, "text/html; charset=utf-8", "",
                {"Location": "/", "Set-Cookie": "%s=%s; Path=/; Max-Age=%d; Secure; HttpOnly; SameSite=Lax" %
                 (SESSION_COOKIE, session, SESSION_DAYS * 24 * 3600)})

    def _logout(self, request):
        return (303, "text/html; charset=utf-8", "",
                {"Location": "/giris", "Set-Cookie": "%s=; Path=/; Secure; HttpOnly; Max-Age=0" % SESSION_COOKIE})
