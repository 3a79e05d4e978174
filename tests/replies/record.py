#!/usr/bin/python3
"""Records the replies of a fixed list of requests, byte for byte, to compare two builds.

    tests/replies/record.py SERVERORVANE OUT_FILE [DB_SCRIPT]

Starts a throwaway database (scripts/db, or DB_SCRIPT such as scripts/mysql) and the headless
program on it, sends every request of
the list below over raw sockets (every event, the context, and the pipeline's odd cases: other
methods, traversal, credentials, compression, asynchronous execution, reserved names), and
writes one line per request: its label, then the whole reply (status line, headers, body) with
every byte outside printable ASCII escaped. Replies that carry the clock have their digits
masked, which keeps their shape, and so have the references of database errors. Run it on two builds and diff the files.
"""
import os
import socket
import subprocess
import sys
import tempfile
import time
import base64
import re
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
AUTH = "Basic " + base64.b64encode(b"root:replies-password").decode()
sys.path.insert(0, os.path.join(ROOT, "scripts"))
from free_port import free_port  # noqa: E402 (scripts/free_port.py)


def exchange(port, raw):
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    s.sendall(raw)
    chunks = []
    while True:
        data = s.recv(65536)
        if not data:
            break
        chunks.append(data)
    s.close()
    return b"".join(chunks)


def request(method, target, headers=None, body=b"", auth=AUTH, version="HTTP/1.1"):
    lines = [f"{method} {target} {version}", "Host: 127.0.0.1"]
    if auth is not None:
        lines.append(f"Authorization: {auth}")
    for name, value in (headers or {}).items():
        lines.append(f"{name}: {value}")
    if body or method in ("POST", "PUT", "PATCH"):
        lines.append(f"Content-Length: {len(body)}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


def form(method, target, values):
    body = urllib.parse.urlencode(values).encode()
    return request(method, target, {"Content-Type": "application/x-www-form-urlencoded"}, body)


def param_json(name, value):
    # A parameter JSON as the app sends it: a plain, not encoded, input string.
    return ('{"ObjectType":"toParam", "Direction":"odIN", "Encoded":"false", '
            '"ValueType":"ovString", "ParamName":"%s", "Value":"%s"}' % (name, value))


def cases():
    out = []

    def add(label, raw, clock=False):
        out.append((label, raw, clock))

    # The pipeline's own cases.
    add("status page", request("GET", "/"))
    add("status page by POST", request("POST", "/"))
    add("status page HTTP/1.0", request("GET", "/", version="HTTP/1.0"))
    add("hora", request("GET", "/hora"), True)
    add("hora lower-case method", request("get", "/hora"), True)
    add("hora HTTP/1.0", request("GET", "/hora", version="HTTP/1.0"), True)
    add("HEAD", request("HEAD", "/hora"))
    add("TRACE", request("TRACE", "/hora"))
    add("method GETX", request("GETX", "/hora"))
    add("method PATCHGET", request("PATCHGET", "/hora"))
    add("method DELEX", request("DELEX", "/getClientes?cod=1"))
    add("method OPTIONSX", request("OPTIONSX", "/hora"))
    add("OPTIONS event", request("OPTIONS", "/getClientes"))
    add("OPTIONS context", request("OPTIONS", "/SituacaoOSS?pedido=1"))
    add("DELETE event", request("DELETE", "/getClientes?cod=1"))
    add("PUT event", request("PUT", "/getClientes?cod=1"))
    add("PATCH event", request("PATCH", "/getClientes?cod=1"))
    add("favicon", request("GET", "/favicon.ico"))
    add("favicon with query", request("GET", "/favicon.ico?x=1"))
    add("traversal", request("GET", "/x/../hora"))
    add("traversal in query", request("GET", "/hora?obs=..\\x", {"Content-Type": "text/plain"}))
    add("traversal with content type charset",
        request("GET", "/../hora", {"Content-Type": "application/json; charset=utf-8"}))
    add("no credentials", request("GET", "/hora", auth=None))
    add("wrong password", request("GET", "/hora", auth="Basic " +
                                  base64.b64encode(b"root:no").decode()))
    add("bearer", request("GET", "/hora", auth="Bearer abc"))
    add("garbage basic", request("GET", "/hora", auth="Basic !!!"))
    add("not found", request("GET", "/nothing"))
    add("not found nested", request("GET", "/a/b/c?x=1"))
    add("component in path", request("GET", "/RDWSEV/getClientes?cod=1"))
    add("component as parameter", request("GET", "/getClientes?cod=1&dwservereventname=RDWSEV"))
    add("component as TDM parameter",
        request("GET", "/getClientes?cod=1&dwservereventname=TDM.RDWSEV"))
    add("reserved name", request("GET", "/GetPoolerList"))
    add("reserved name lower case", request("POST", "/applyupdates_massivecache"))
    add("path parameter", request("GET", "/getClientes/1"))
    add("upper-case path with slash", request("GET", "/GETCLIENTES/?cod=1"))
    add("doubled slashes", request("GET", "//getClientes//?cod=1"))
    add("query dwmark", request("GET", "/getClientes?dwmark:x=1&cod=1"))
    add("compressed envelope", request("GET", "/getGrupos?datacompression=true"))
    add("compressed raw", request("GET", "/getClientes?cod=1&datacompression=true"))
    add("compressed error", request("GET", "/PedidosItens?datacompression=true"))
    add("compressed not found", request("GET", "/nothing?datacompression=true"))
    add("asynchronous", request("GET", "/getClientes?cod=1&dwassyncexec=true"))
    add("encoded error", request("GET", "/Pedidos?dwencodestrings=true"))
    add("error", request("GET", "/Pedidos"))
    add("welcome message", request("GET", "/getClientes?cod=1&dwwelcomemessage=oi"))
    add("access tag", request("GET", "/getClientes?cod=1&dwaccesstag=x"))
    add("form body", form("POST", "/getClientes", {"cod": "1"}))
    add("form parameter JSON",
        form("POST", "/getCidades", {"p0": param_json("ibge_uf", "23")}))
    add("json body", request("POST", "/getCidades", {"Content-Type": "application/json"},
                             b'{"ibge_uf":"23"}'))
    add("plain body", request("POST", "/getClientes", {"Content-Type": "text/plain"}, b"cod=1"))
    add("multipart field", request(
        "POST", "/getClientes", {"Content-Type": "multipart/form-data; boundary=B"},
        b'--B\r\nContent-Disposition: form-data; name="cod"\r\n\r\n1\r\n--B--\r\n'))
    add("broken multipart", request(
        "POST", "/getClientes", {"Content-Type": "multipart/form-data; boundary=B"},
        b'--B\r\nContent-Disposition: form-data; name="cod"\r\n\r\n1'))
    add("broken parameter JSON", form("POST", "/getClientes", {"p0": '{"ObjectType":'}))
    add("percent quirks", request("GET", "/getClientes?cod=%31&x=%zz&y=a+b"))

    # Every event, with the values of the demo data.
    events = [
        "/getClientes", "/getClientes?cod=1", "/getClientes?cod=abc", "/getProdutos",
        "/getProdutos?id=1", "/getCidades?ibge_uf=23", "/getCidades?ibge_uf=23&ibge_cidade=2304400",
        "/getEstados", "/getEstados?ibge_uf=23", "/getVendedores", "/getVendedores?id=1",
        "/getPedidos", "/getPedidos?id=1&empresa=1&vendedor=1", "/getTiposPedido",
        "/getEmpresas", "/getEmpresas?id=1", "/getCondicoesPagamento", "/getPrazos", "/getGrupos",
        "/getSubGrupos", "/getRedes", "/getSegmentos", "/getProdutoImagem64",
        "/getProdutoImagem64?id=1", "/GetDados", "/GetDados?cod=1", "/NovoCliente",
        "/NovoCliente?CPF_CNPJ=12345678901", "/RepInServer", "/RepInServer?Direction=Out",
        "/RepInServer?Direction=Out&QtdDias=30", "/Pedidos", "/GetNumPed",
        "/GetNumPed?numpedtab=1&codfunc=1", "/PedidosItens", "/Configuracao",
        "/Configuracao?Email=ana.ribeiro@roziza.com.br&Senha=roziza2024",
        "/Configuracao?Email=ana.ribeiro@roziza.com.br&Senha=wrong",
        "/Configuracao?Email=ana.ribeiro@roziza.com.br&Senha=roziza2024&DeviceID=dev1",
        "/Configuracao?Email=ana.ribeiro@roziza.com.br&Senha=roziza2024&DeviceID=dev2",
        "/ImprimirPedido", "/ImprimirPedido?NumPed=1", "/ImprimirPedido?NumPed=x",
        "/InserirTratamento", "/ExcluirTratamento", "/AssumirServico",
        "/AssumirServico?CodSessao=1&CodFunc=1&CodMaca=1&CodTratamento=1",
        "/FinalizarAtendimento", "/FinalizarAtendimento?CodTratameto=1",
        "/FinalizarAtendimento?CodTratameto=999999", "/InserirAgenda",
        "/InserirAgenda?CodCliAgenda=1&UsuarioAgenda=ana", "/InserirAgendaItens",
        "/InserirAgendaItens?CodTratAgenda=1&dtTratAgenda=01/02/2024&hrTratAgenda=10:00"
        "&codfuncAgenda=1&CodProdAgenda=1&CodCliAgendaItens=1&UsurAgenda=ana&QtdeAgenda=1",
        "/VerificarItens", "/VerificarItens?CodTratamentoConsulta=1", "/EnvPedidosQUIVAR",
        "/EnvItensQUIVAR", "/situacaoos", "/situacaoos?pedido=1", "/SituacaoOSS",
        "/SituacaoOSS?pedido=1", "/SituacaoOSS?pedido=2", "/SituacaoOSS?pedido=abc",
        "/SituacaoOSS?pedido=999999",
    ]
    for target in events:
        add("GET " + target, request("GET", target))
    for target in ("/getCidades", "/GetNumPed", "/AssumirServico"):
        add("POST " + target, form("POST", target, {"ibge_uf": "23", "numpedtab": "1",
                                                   "codfunc": "1", "CodSessao": "1"}))
    return out


def escape(data):
    out = []
    for b in data:
        if 0x20 <= b < 0x7F and b != 0x5C:
            out.append(chr(b))
        else:
            out.append("\\x%02x" % b)
    return "".join(out)


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    program, out_file = sys.argv[1], sys.argv[2]
    db_script = os.path.abspath(sys.argv[3]) if len(sys.argv) == 4 else os.path.join(ROOT, "scripts/db")
    work = tempfile.mkdtemp(prefix="replies-")
    db_dir = os.path.join(work, "db")
    server = None
    try:
        subprocess.run([db_script, "start", db_dir], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        env = dict(os.environ)
        with open(os.path.join(db_dir, "env")) as f:
            for line in f:
                m = re.match(r"export (\w+)=(.*)", line.strip())
                if m:
                    env[m.group(1)] = m.group(2).strip("'")
        port = free_port()
        ini = os.path.join(work, "ServerOrvane.ini")
        with open(ini, "w") as f:
            f.write("[Banco]\r\nEndereco=127.0.0.1\r\nPorta=%d\r\n" % port)
        env.update(ORVANE_SERVICE_PASSWORD="replies-password", ORVANE_SERVICE_USER="root", ORVANE_ACCESS_LOG="0")
        env.pop("ORVANE_SECRETS_FILE", None)
        log = open(os.path.join(work, "server.out"), "w")
        server = subprocess.Popen([program, "--config", ini, "--start-delay", "0"], env=env,
                                  stdout=log, stderr=subprocess.STDOUT)
        for _ in range(100):
            with open(os.path.join(work, "server.out")) as f:
                if "Service started" in f.read():
                    break
            time.sleep(0.1)
        else:
            sys.exit("the server did not start")
        lines = []
        for label, raw, clock in cases():
            reply = escape(exchange(port, raw))
            if clock:
                reply = re.sub(r"[0-9]", "#", reply)
            # A database error's reference is new each time.
            reply = re.sub(r"\(reference [0-9A-F]{8}\)", "(reference ########)", reply)
            lines.append(f"{label} -> {reply}\n")
        with open(out_file, "w") as f:
            f.writelines(lines)
        print(f"{len(lines)} replies written to {out_file}")
    finally:
        if server:
            server.terminate()
            server.wait(timeout=30)
        subprocess.run([db_script, "stop", db_dir],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
