# The commands of README.md, sourced by tests/debian/*.sh (bash).
#   readme_block README TITLE N   the shell blocks (```sh) of the section headed "## TITLE",
#                                 the Nth of them (from 1), as written; a block indented in a
#                                 list item loses that indentation.
readme_block() {
    awk -v title="## $2" -v want="$3" '
        /^## / { in_section = ($0 == title) }
        in_section && /^ *```sh$/ { n++; if (n == want) { on = 1; indent = index($0, "`") - 1; next } }
        on && /^ *```$/ { exit }
        on { print substr($0, indent + 1) }
    ' "$1"
}
