// What a reconciliation would otherwise lose: the name, symbol and password of
// a terminal whose folder the scan did not find (an external disk unplugged,
// a Wine drive link broken). They wait in "kept_accounts.json" in the
// application folder, keyed by the folder as a normalised path, until the
// same folder is found again; config.json keeps its own format.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ledger/ledger.h"

namespace kvo {

// The application folder joined with "kept_accounts.json".
std::string kept_accounts_file();

class KeptAccounts {
  public:
    // Reads the file (UTF-8, or UTF-16 with its mark); a missing file reads as
    // empty. A file that does not load (unreadable, not JSON, nested too deep,
    // not an object) reads as empty too, but what waits in it is not lost: its
    // bytes are copied at once to kept_accounts.json.bad (readable by the user
    // alone), problem() says so and save() never writes over it.
    static KeptAccounts load();

    // What the user must hear about the file, naming it; empty when it loaded or is missing.
    const std::string& problem() const { return problem_; }
    bool loaded() const { return problem_.empty(); }

    // Keeps an entry's name, symbol and password (in its protected form) for
    // its folder, replacing what was kept for that folder. An entry with
    // nothing of the user's (no name, no password, the default symbol) is not kept.
    void keep(std::string_view folder, const Account& entry);

    // What was kept for a folder (only name, symbol and password are
    // meaningful), and forgets it; none when nothing was kept.
    std::optional<Account> take(std::string_view folder);

    // Whether something waits for this folder.
    bool holds(std::string_view folder) const;

    // The passwords kept, as stored (protected).
    std::vector<std::string> stored_passwords() const;

    // Forgets what was kept for a folder (a new terminal made there starts clean).
    void forget(std::string_view folder);

    bool changed() const { return changed_; }
    size_t size() const { return records_.size(); }

    // Writes the whole file atomically (an empty set removes it); false on
    // failure, and for a file that did not load, which stays as it is.
    bool save() const;

  private:
    std::vector<std::pair<std::string, std::string>>
        records_;  // folder key, JSON text of the record
    bool changed_ = false;
    std::string problem_;
};

}  // namespace kvo
