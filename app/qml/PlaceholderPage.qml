import QtQuick
import QtQuick.Controls

// A branch's page until its screen exists: its title over a short note, in a scrollable
// column that keeps its position while another tab is shown.
Flickable {
    id: page

    property string title
    property string note: qsTr("Coming soon")

    contentHeight: Math.max(height, 900)
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    Column {
        x: 32
        y: 40
        width: page.width - 64
        spacing: 8

        Text {
            text: page.title
            color: Theme.textPrimary
            font.family: Theme.fontFamily
            font.pixelSize: 28
            font.weight: Font.Bold
        }

        Text {
            width: parent.width
            text: page.note
            color: Theme.textSecondary
            font.family: Theme.fontFamily
            font.pixelSize: 15
            wrapMode: Text.WordWrap
        }
    }
}
