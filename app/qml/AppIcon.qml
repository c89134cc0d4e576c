import QtQuick

// One icon of the desktop's Material icon font, named by its ligature ("home", "bolt", …).
Text {
    property string name
    property real size: 24

    text: name
    font.family: Theme.iconFamily
    font.pixelSize: size
    color: Theme.textPrimary
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
