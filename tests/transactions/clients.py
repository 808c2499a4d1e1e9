"""The servers that CTest started (SERVICES_DIR), as kolvsql and the
database's own client reach them."""
import os


def attribute(connection, key):
    """The value of key in an ODBC connection string ("" when it has none)."""
    for part in connection.split(";"):
        name, _, value = part.partition("=")
        if name.strip().lower() == key.lower():
            return value
    return ""


def private_file(path, text):
    """Writes text into a file that only its owner may read; its path."""
    with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        f.write(text)
    return path


class Server:
    """A server of SERVICES_DIR ("postgres" or "mariadb"): its connection
    string in a file for kolvsql's --connection-file, and the command line of
    its own client (psql, mariadb), the password in a file of its own."""

    def __init__(self, kind, services, work):
        folder = os.path.join(services, kind)
        self.connection = open(os.path.join(folder, "connection")).read().strip()
        self.connection_file = private_file(os.path.join(work, kind + ".connection"), self.connection + "\n")
        self.env = None
        if kind == "postgres":
            c = self.connection
            pgpass = private_file(os.path.join(work, "pgpass"), ":".join(
                [attribute(c, "Server"), attribute(c, "Port"), "*", attribute(c, "Uid"), attribute(c, "Pwd")]) + "\n")
            self.env = dict(os.environ, PGPASSFILE=pgpass)
            self.command = ["psql", "-X", "-h", attribute(c, "Server"), "-p", attribute(c, "Port"), "-U",
                            attribute(c, "Uid"), "-d", attribute(c, "Database")]
        else:
            self.command = ["mariadb", "--defaults-extra-file=" + os.path.join(folder, "client.cnf"), "--batch",
                            "--skip-column-names"]
