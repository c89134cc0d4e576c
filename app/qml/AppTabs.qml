pragma Singleton
import QtQuick

// The shell's three tabs, in order: their icons (the selected one when it differs) and labels.
QtObject {
    readonly property var items: [
        { icon: "home", selectedIcon: "home", label: qsTr("Home") },
        { icon: "public", selectedIcon: "", label: qsTr("Servers") },
        { icon: "tune", selectedIcon: "", label: qsTr("Settings") }
    ]
}
