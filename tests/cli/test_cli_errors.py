#!/usr/bin/env python3
"""What trevixctl says, and leaves alone, when something is wrong."""

import os

import ctl


class BadInput(ctl.Case):
    """Each is one clear line with the path, a hint, exit status 1, and nothing changed."""

    def setUp(self):
        super().setUp()
        self.make_store()

    def check(self, *words, arguments=(), status=1, maildir=None):
        before = ctl.snapshot(self.scratch)
        done = self.ctl("compress", "--maildir", maildir or self.mail, *arguments, status=status)
        for word in words:
            self.assertIn(word, done.stderr)
        self.assertRegex(done.stderr, r"\Atrevixctl: [^\n]+\nhint: [^\n]+\n\Z")
        self.assertNotIn("MAPI_E", done.stderr)
        self.assertEqual(done.stdout, "")
        self.assertEqual(self.without_own_places(ctl.snapshot(self.scratch)),
                         self.without_own_places(before))

    def without_own_places(self, found):
        """Without what every run makes for itself: settings, caches, work directories, the log."""
        own = tuple(os.path.join(self.scratch, place) for place in ("tmp", "home"))
        return {path: about for path, about in found.items() if not path.startswith(own)}

    def test_no_such_directory(self):
        nowhere = os.path.join(self.mail, "none")
        self.check("There is no directory " + nowhere, "hint: give the directory", maildir=nowhere)
        self.assertFalse(os.path.exists(nowhere))

    def test_not_a_maildir(self):
        path = os.path.join(self.scratch, "Documents")
        os.mkdir(path)
        self.write(os.path.join(path, "letter.txt"), "x")
        self.check(path + " holds no mail", maildir=path)

    def test_a_file_instead_of_a_directory(self):
        path = os.path.join(self.scratch, "file")
        self.write(path, "x")
        self.check(path, maildir=path)

    def test_registry_file_with_a_syntax_error(self):
        path = self.config_file("user.reg")
        text = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\X]\n\"a\"=what\n"
        self.write(path, text)
        self.check(path + ":4: ")
        self.check(path + ":4: ", arguments=("-n",))
        self.assertEqual(self.read(path), text)
        self.ctl("config", "set", "level", "ex", status=1)
        self.ctl("config", "get", "level", status=1)
        self.assertEqual(self.read(path), text)

    def test_setting_that_does_not_convert(self):
        path = self.config_file("user.reg")
        self.write(path, "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\"
                         "Microsoft\\Office\\Outlook\\Addins\\QuellmarTrevix.Connect]\n"
                         "\"ErrorLogSize\"=\"lots\"\n")
        self.check(path, "ErrorLogSize: \"lots\" is not a number", "config set log-size")
        self.assertIn("not usable", self.ctl("config", "list").stdout)

    def test_damaged_hidden_messages(self):
        path = os.path.join(self.mail, "trevix-associated.db")
        self.write(path, "this is no database")
        self.check(path, "hint: it has been left as it is")
        self.check(path, arguments=("-n",))
        for command in ("status", "report", "folders"):
            done = self.ctl(command, "--maildir", self.mail, status=1)
            self.assertIn(path, done.stderr)

    def test_unreadable_folder(self):
        folder = os.path.join(self.mail, ".Archive", "cur")
        self.as_ordinary_user()
        os.chmod(folder, 0)
        self.addCleanup(os.chmod, folder, 0o700)
        for arguments in ((), ("-n",)):
            self.check(folder + " cannot be read", "hint: give this user permission",
                       arguments=arguments)

    def test_folder_without_write_permission(self):
        folder = os.path.join(self.mail, "cur")
        self.as_ordinary_user()
        os.chmod(folder, 0o500)
        self.addCleanup(os.chmod, folder, 0o700)
        self.check(folder, "Permission denied", "hint: give this user permission")

    def test_store_without_any_permission(self):
        self.as_ordinary_user()
        os.chmod(self.mail, 0)
        self.addCleanup(os.chmod, self.mail, 0o700)
        self.check(self.mail + " cannot be read (Permission denied)")

    def test_unreadable_settings(self):
        path = self.config_file("user.reg")
        self.write(path, "Windows Registry Editor Version 5.00\n")
        self.as_ordinary_user()
        os.chmod(path, 0)
        self.check(path, "Permission denied")

    def test_no_temporary_directory(self):
        before = ctl.snapshot(self.mail)
        for arguments in ((), ("-n",)):
            done = self.compress(*arguments, status=1, TMPDIR="/nonexistent/tmp")
            self.assertIn("/nonexistent/tmp", done.stderr)
            self.assertIn("TMPDIR", done.stderr)
        self.assertEqual(ctl.snapshot(self.mail), before)

    def test_damaged_profiles_file(self):
        path = self.config_file("profiles.conf")
        self.write(path, "[home]\nstroe = maildir:/x\n")
        for arguments in (("compress",), ("compress", "--profile", "home"), ("profile", "list"),
                          ("profile", "add", "x", "--maildir", self.mail),
                          ("profile", "remove", "home")):
            done = self.ctl(*arguments, status=1)
            self.assertIn(path + ":2: unknown entry \"stroe\"", done.stderr)
        self.assertEqual(self.read(path), "[home]\nstroe = maildir:/x\n")

    def test_unknown_profile(self):
        done = self.ctl("compress", "--profile", "nobody", status=1)
        self.assertIn("no profile \"nobody\" in " + self.config_file("profiles.conf"), done.stderr)

    def test_a_server_needs_an_alias(self):
        done = self.ctl("compress", "--server", "mail.example.org", status=2)
        self.assertIn("mail.example.org: whose mailbox there is not said", done.stderr)
        self.assertIn("hint: name its user with --alias USER", done.stderr)

    def test_addresses_that_cannot_be_read(self):
        for arguments, why in (
                (("--profile", "imaps://ann@mail.example.org/INBOX"), "names a whole mailbox"),
                (("--profile", "imaps://mail.example.org"), "no user"),
                (("--profile", "mbox:/var/mail/ann"), "no store of this kind"),
                (("--profile", "maildir:Mail"), "the path must be absolute"),
                (("--server", "a b", "--alias", "ann"), "ann on a b: \"a b\" is no host"),
                (("--server", "ben@host", "--alias", "ann"), "named without a user")):
            done = self.ctl("folders", *arguments, status=1)
            self.assertIn(why, done.stderr)

    def test_a_password_in_an_address_is_not_repeated(self):
        for arguments in (("folders", "--profile", "imaps://ann:geheim@host"),
                          ("profile", "add", "x", "--store", "imaps://ann:geheim@host"),
                          ("profile", "add", "x", "--maildir", self.mail,
                           "--inbox", "imaps://ann:geheim@host")):
            done = self.ctl(*arguments, status=1)
            self.assertIn("password", done.stderr)
            self.assertNotIn("geheim", done.stdout + done.stderr)

    def test_damaged_servers_file(self):
        path = self.config_file("servers.conf")
        self.write(path, "[host]\nprot = 1\n")
        os.chmod(path, 0o600)
        for arguments in (("--profile", "imaps://ann@host"), ("--server", "host", "--alias", "ann")):
            done = self.ctl("folders", *arguments, status=1)
            self.assertIn(path + ":2: unknown entry \"prot\"", done.stderr)

    def test_servers_file_that_shows_a_password(self):
        path = self.config_file("servers.conf")
        self.write(path, "[host]\npassword = geheim\n")
        os.chmod(path, 0o644)
        done = self.ctl("folders", "--profile", "imaps://ann@host", status=1)
        self.assertIn(path + ": others may read the password in it\nhint: make it private with "
                      "chmod 600", done.stderr)

    def test_errors_are_events_for_programs(self):
        done = self.ctl("compress", "--maildir", "/nonexistent", "--json", status=1)
        events = self.events(done)
        self.assertEqual(events[0]["event"], "error")
        self.assertIn("/nonexistent", events[0]["message"])
        self.assertTrue(events[0]["hint"])


class WrongArguments(ctl.Case):
    def test_are_exit_status_two(self):
        self.make_store(1)
        before = ctl.snapshot(self.mail)
        for arguments in ((), ("nothing",), ("compress", "--what"), ("compress", "Mail"),
                          ("compress", "--maildir", self.mail, "--level", "best"),
                          ("compress", "--maildir", self.mail, "--min-size", "lots"),
                          ("compress", "--maildir", self.mail, "--min-size", "3000000000"),
                          ("compress", "--maildir", self.mail, "--exclude", "zip"),
                          ("compress", "--maildir", self.mail, "--separate", "--rollup"),
                          ("compress", "--maildir", self.mail, "--html", "--html-only"),
                          ("compress", "--maildir", self.mail, "--profile", "x"),
                          ("report", "--maildir", self.mail, "--open", "--html", "x"),
                          ("log", "-n", "many"), ("config", "set"), ("profile",)):
            done = self.ctl(*arguments, status=2)
            self.assertIn("trevixctl: ", done.stderr)
            self.assertIn("hint: ", done.stderr)
        self.assertEqual(ctl.snapshot(self.mail), before)

    def test_no_store_says_what_to_do(self):
        done = self.ctl("compress", status=2)
        self.assertIn("no mail store given", done.stderr)
        self.assertIn("--maildir DIR", done.stderr)

    def test_several_profiles_must_be_told_apart(self):
        self.make_store(1)
        for name in ("home", "work"):
            self.ctl("profile", "add", name, "--maildir", self.mail)
        done = self.ctl("compress", status=2)
        self.assertIn("choose one with --profile: home, work", done.stderr)


if __name__ == "__main__":
    ctl.main()
